import type { Table } from './translate';

export const en: Table = {};
