import type { Table } from './translate';

export const fr: Table = {};
