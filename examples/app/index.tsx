import { renderToString } from 'zoruz';
import { App } from './src/App';
import { tasks } from './src/tasks';

const logo = require('./assets/logo.png');

const html = renderToString(<App title="Release checklist" tasks={tasks} logo={logo} />);
console.log(html);

// In a page (examples/web/index.html) the markup is shown, and an edit of any module re-runs
// this entry in place: the hot update reaches the page without a reload.
const root = typeof document === 'undefined' ? null : document.getElementById('root');
if (root) root.innerHTML = html;
if (module.hot) module.hot.accept();
