import { useState } from 'zoruz';
import invariant from 'tiny-invariant';
import { TaskItem } from './TaskItem';
import { remaining, type Task } from './tasks';

interface AppProps {
  title: string;
  tasks: readonly Task[];
  logo: { uri: string; width: number; height: number };
}

export function App({ title, tasks, logo }: AppProps) {
  invariant(tasks.length > 0, 'an empty checklist');
  const [filter] = useState<'all' | 'open'>('all');
  const shown = filter === 'all' ? tasks : tasks.filter((task) => !task.done);
  return (
    <main>
      <img src={logo.uri} width={logo.width} height={logo.height} alt="" />
      <h1>{title}</h1>
      <p>{remaining(tasks)} of {tasks.length} open</p>
      <ul>
        {shown.map((task) => (
          <TaskItem key={task.id} task={task} />
        ))}
      </ul>
    </main>
  );
}
