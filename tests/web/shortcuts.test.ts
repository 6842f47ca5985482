import { describe, expect, it } from 'vitest';
import {
	comboOfSetting,
	contextChipCombo,
	displayCombo,
	isSheetToggle,
	shortcutGroups
} from '../../web/src/routes/_main/shortcuts';

describe('displayCombo', () => {
	it.each([
		['⌘ ⏎', 'windows', 'Strg ⏎'],
		['⌥ Space', 'linux', 'Alt Space'],
		['⌘ /', 'other', 'Strg /'],
		['⇧ ⌃ K', 'windows', 'Umschalt Strg K'],
		['⌘ /', 'macos', '⌘ /'],
		['Esc', 'windows', 'Esc']
	] as const)('%s on %s reads %s', (combo, platform, shown) => {
		expect(displayCombo(combo, platform)).toBe(shown);
	});
});

describe('context-chip combination', () => {
	it.each([
		['ctrl+alt+c', '⌃ ⌥ C'],
		[' Cmd + Shift + k ', '⌘ ⇧ K'],
		['option+space', '⌥ SPACE']
	])('%s becomes %s', (setting, combo) => {
		expect(comboOfSetting(setting)).toBe(combo);
	});

	it('is listed only while the chip is on', () => {
		expect(contextChipCombo({ context_chip_enabled: false, context_chip_shortcut: 'ctrl+alt+c' })).toBeUndefined();
		expect(contextChipCombo({ context_chip_enabled: true })).toBe('⌃ ⌥ C');
	});
});

describe('shortcutGroups', () => {
	it('lists the global shortcuts in the platform’s key names, the chip last', () => {
		const [global] = shortcutGroups('history', '⌃ ⌥ C', 'windows');
		expect(global.entries.map((e) => e.combo)).toEqual(['Alt N', 'Alt Space', 'Alt T', 'Strg /', 'Strg Alt C']);
		const [onMac] = shortcutGroups('history', '⌃ ⌥ C', 'macos');
		expect(onMac.entries.at(-1)).toEqual({ combo: '⌃ ⌥ C', label: 'shortcuts.contextChip' });
	});

	it.each([
		['history', []],
		['settings', []],
		['session', ['shortcuts.sessionPush', 'shortcuts.sessionSkip']],
		['brain', ['shortcuts.brainNavigate', 'shortcuts.brainOpen', 'shortcuts.brainSearch', 'shortcuts.brainClose']]
	] as const)('adds the group of the %s view', (view, labels) => {
		const groups = shortcutGroups(view, undefined, 'linux');
		expect(groups[0].entries).toHaveLength(4);
		expect(groups.slice(1).flatMap((g) => g.entries.map((e) => e.label))).toEqual(labels);
	});

	it('opens on Ctrl+/ or Cmd+/ only', () => {
		expect(isSheetToggle({ key: '/', ctrlKey: true, metaKey: false })).toBe(true);
		expect(isSheetToggle({ key: '/', ctrlKey: false, metaKey: true })).toBe(true);
		expect(isSheetToggle({ key: '/', ctrlKey: false, metaKey: false })).toBe(false);
		expect(isSheetToggle({ key: '7', ctrlKey: true, metaKey: false })).toBe(false);
	});
});
