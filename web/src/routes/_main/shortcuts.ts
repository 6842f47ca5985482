// The keyboard shortcuts the sheet lists, written the way the user's platform names its keys.
import type { Platform } from '$lib/platform';

export type View = 'dashboard' | 'history' | 'brain' | 'chat' | 'session' | 'settings' | 'onboarding';

export interface ShortcutEntry {
	combo: string;
	label: string;
}

export interface ShortcutGroup {
	title: string;
	entries: ShortcutEntry[];
}

const symbolNames: Record<string, string> = { '⌘': 'cmd', '⌥': 'alt', '⌃': 'ctrl', '⇧': 'shift' };

// The same on Windows, Linux and any other system, whatever the interface language.
const keyNames: Record<string, string> = {
	cmd: 'Strg',
	command: 'Strg',
	meta: 'Strg',
	ctrl: 'Strg',
	control: 'Strg',
	alt: 'Alt',
	option: 'Alt',
	shift: 'Umschalt'
};

const settingSymbols: Record<string, string> = {
	cmd: '⌘',
	command: '⌘',
	meta: '⌘',
	ctrl: '⌃',
	control: '⌃',
	alt: '⌥',
	option: '⌥',
	shift: '⇧'
};

/** A stored combination as the platform shows it: macOS keeps the symbols. */
export function displayCombo(combo: string, platform: Platform): string {
	if (platform === 'macos') return combo;
	return combo
		.split(' ')
		.map((part) => {
			const name = symbolNames[part] ?? part;
			return Object.prototype.hasOwnProperty.call(keyNames, name) ? keyNames[name] : part;
		})
		.join(' ');
}

/** The settings' context-chip shortcut ("ctrl+alt+c") in symbols ("⌃ ⌥ C"). */
export function comboOfSetting(shortcut: string): string {
	return shortcut
		.split('+')
		.map((part) => {
			const name = part.trim().toLowerCase();
			return Object.prototype.hasOwnProperty.call(settingSymbols, name)
				? settingSymbols[name]
				: part.trim().toUpperCase();
		})
		.join(' ');
}

/** The context-chip combination to list, or none while the chip is off. */
export function contextChipCombo(settings: {
	context_chip_enabled?: boolean;
	context_chip_shortcut?: string;
}): string | undefined {
	if (settings.context_chip_enabled !== true) return undefined;
	return comboOfSetting(settings.context_chip_shortcut ?? 'ctrl+alt+c');
}

const globalEntries: ShortcutEntry[] = [
	{ combo: '⌥ N', label: 'shortcuts.quicknote' },
	{ combo: '⌥ Space', label: 'shortcuts.overlay' },
	{ combo: '⌥ T', label: 'shortcuts.meeting' },
	{ combo: '⌘ /', label: 'shortcuts.toggleCheatsheet' }
];

const viewGroups: Partial<Record<View, ShortcutGroup>> = {
	dashboard: { title: 'toolbar.overview', entries: [{ combo: '⌘ ⏎', label: 'shortcuts.sendQuestion' }] },
	chat: { title: 'toolbar.chat', entries: [{ combo: '⌘ ⏎', label: 'shortcuts.sendMessage' }] },
	brain: {
		title: 'toolbar.brain',
		entries: [
			{ combo: '↑ ↓', label: 'shortcuts.brainNavigate' },
			{ combo: '⏎', label: 'shortcuts.brainOpen' },
			{ combo: '⌘ F', label: 'shortcuts.brainSearch' },
			{ combo: 'Esc', label: 'shortcuts.brainClose' }
		]
	},
	session: {
		title: 'toolbar.currentPush',
		entries: [
			{ combo: '⏎', label: 'shortcuts.sessionPush' },
			{ combo: 'Esc', label: 'shortcuts.sessionSkip' }
		]
	}
};

/**
 * The sheet's groups: the global one, then the view's own. Combinations are already in the
 * platform's form; titles and labels are translation keys.
 */
export function shortcutGroups(
	view: View,
	chipCombo: string | undefined,
	platform: Platform
): ShortcutGroup[] {
	const global = [...globalEntries];
	if (chipCombo) global.push({ combo: chipCombo, label: 'shortcuts.contextChip' });
	const groups: ShortcutGroup[] = [{ title: 'shortcuts.group.global', entries: global }];
	const own = viewGroups[view];
	if (own) groups.push(own);
	return groups.map((group) => ({
		title: group.title,
		entries: group.entries.map((entry) => ({
			label: entry.label,
			combo: displayCombo(entry.combo, platform)
		}))
	}));
}

/** Ctrl+/ or Cmd+/ opens and closes the sheet. */
export function isSheetToggle(event: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
	return event.key === '/' && (event.ctrlKey || event.metaKey);
}
