export interface Task {
  id: number;
  title: string;
  done: boolean;
  due: Date;
}

const day = (n: number): Date => new Date(Date.UTC(2026, 0, n, 12));

export const tasks: readonly Task[] = [
  { id: 1, title: 'Write the changelog', done: true, due: day(5) },
  { id: 2, title: 'Tag the release', done: false, due: day(9) },
  { id: 3, title: 'Announce it', done: false, due: day(12) },
];

export function remaining(list: readonly Task[]): number {
  return list.filter((task) => !task.done).length;
}
