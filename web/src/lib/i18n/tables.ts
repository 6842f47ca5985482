import { de } from './de';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import { it } from './it';
import type { Language, Table } from './translate';

export const tables: Readonly<Record<Language, Table>> = { de, en, fr, it, es };
