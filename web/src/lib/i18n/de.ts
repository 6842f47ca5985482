import type { Table } from './translate';

export const de: Table = {};
