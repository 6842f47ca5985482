import type { Table } from './translate';

export const es: Table = {};
