// Texts that depend on the operating system; translations take them as placeholder values.
import type { Platform } from '../platform';
import type { Language } from './translate';

export interface PlatformLabels {
	fileManager: string;
	captureSource: string;
	contextMenuHint: string;
	sendShortcut: string;
	pasteShortcut: string;
	rememberShortcut: string;
	finishShortcut: string;
	answerShortcut: string;
	/** Where the settings file lives, as the settings footer names it. */
	settingsPlace: string;
	[key: string]: string;
}

type TextLabels = Pick<PlatformLabels, 'fileManager' | 'captureSource' | 'contextMenuHint'>;

const text: Record<Language, Record<'macos' | 'windows' | 'linux', TextLabels>> = {
	de: {
		macos: {
			fileManager: 'Finder',
			captureSource: 'Finder-Schnellaktion',
			contextMenuHint: 'Rechtsklick → Schnellaktionen → „Korvane“'
		},
		windows: {
			fileManager: 'Explorer',
			captureSource: 'Explorer-Kontextmenü',
			contextMenuHint: 'Rechtsklick auf eine Datei → „Mit Korvane öffnen“'
		},
		linux: {
			fileManager: 'Dateimanager',
			captureSource: 'Dateimanager-Kontextmenü',
			contextMenuHint: 'Rechtsklick auf eine Datei → „Mit Korvane öffnen“'
		}
	},
	en: {
		macos: {
			fileManager: 'Finder',
			captureSource: 'Finder quick action',
			contextMenuHint: 'right-click → Quick Actions → “Korvane”'
		},
		windows: {
			fileManager: 'Explorer',
			captureSource: 'Explorer context menu',
			contextMenuHint: 'right-click a file → “Open with Korvane”'
		},
		linux: {
			fileManager: 'File manager',
			captureSource: 'File manager context menu',
			contextMenuHint: 'right-click a file → “Open with Korvane”'
		}
	},
	fr: {
		macos: {
			fileManager: 'Finder',
			captureSource: 'Action rapide Finder',
			contextMenuHint: 'clic droit → Actions rapides → « Korvane »'
		},
		windows: {
			fileManager: 'Explorateur',
			captureSource: 'Menu contextuel Explorateur',
			contextMenuHint: 'clic droit sur un fichier → « Ouvrir avec Korvane »'
		},
		linux: {
			fileManager: 'Gestionnaire de fichiers',
			captureSource: 'Menu contextuel du gestionnaire de fichiers',
			contextMenuHint: 'clic droit sur un fichier → « Ouvrir avec Korvane »'
		}
	},
	it: {
		macos: {
			fileManager: 'Finder',
			captureSource: 'Azione rapida Finder',
			contextMenuHint: 'clic destro → Azioni rapide → « Korvane »'
		},
		windows: {
			fileManager: 'Esplora risorse',
			captureSource: 'Menu contestuale di Esplora risorse',
			contextMenuHint: 'clic destro su un file → « Apri con Korvane »'
		},
		linux: {
			fileManager: 'Gestore file',
			captureSource: 'Menu contestuale del gestore file',
			contextMenuHint: 'clic destro su un file → « Apri con Korvane »'
		}
	},
	es: {
		macos: {
			fileManager: 'Finder',
			captureSource: 'Acción rápida de Finder',
			contextMenuHint: 'clic derecho → Acciones rápidas → « Korvane »'
		},
		windows: {
			fileManager: 'Explorador',
			captureSource: 'Menú contextual del Explorador',
			contextMenuHint: 'clic derecho sobre un archivo → « Abrir con Korvane »'
		},
		linux: {
			fileManager: 'Gestor de archivos',
			captureSource: 'Menú contextual del gestor de archivos',
			contextMenuHint: 'clic derecho sobre un archivo → « Abrir con Korvane »'
		}
	}
};

function shortcuts(platform: Platform, language: Language) {
	if (platform === 'macos') {
		return {
			sendShortcut: '⌘⏎',
			rememberShortcut: '⌘⏎',
			finishShortcut: '⌘⏎',
			answerShortcut: '⌘↵',
			pasteShortcut: '⌘V'
		};
	}
	const enter = language === 'de' ? 'Strg+Eingabe' : 'Ctrl+Enter';
	return {
		sendShortcut: enter,
		rememberShortcut: enter,
		finishShortcut: enter,
		answerShortcut: enter,
		pasteShortcut: language === 'de' ? 'Strg+V' : 'Ctrl+V'
	};
}

// The program's configuration folder, named the same in every language.
const settingsPlaces: Record<'macos' | 'windows' | 'linux', string> = {
	macos: 'Application Support',
	windows: '%APPDATA%\\Korvane',
	linux: '$XDG_CONFIG_HOME/Korvane'
};

/** The labels for a language on a platform; an unknown language gets the German macOS ones. */
export function platformLabels(language: Language, platform: Platform): PlatformLabels {
	const known = text[language] !== undefined;
	const lang: Language = known ? language : 'de';
	const system = !known ? 'macos' : platform === 'other' ? 'linux' : platform;
	return { ...text[lang][system], ...shortcuts(system, lang), settingsPlace: settingsPlaces[system] };
}
