import type { Table } from './translate';

export const it: Table = {};
