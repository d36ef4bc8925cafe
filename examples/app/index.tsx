import { renderToString } from 'zoruz';
import { App } from './src/App';
import { tasks } from './src/tasks';

const logo = require('./assets/logo.png');

const html = renderToString(<App title="Release checklist" tasks={tasks} logo={logo} />);
console.log(html);
