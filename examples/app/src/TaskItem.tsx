import clsx from 'clsx';
import { format } from 'date-fns';
import type { Task } from './tasks';

type Props = { task: Task };

export function TaskItem({ task }: Props) {
  return (
    <li className={clsx('task', { done: task.done })}>
      {task.title} <time>{format(task.due, 'MMM d')}</time>
    </li>
  );
}
