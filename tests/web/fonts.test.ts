import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// Families that exist only on Windows or macOS, and the generic name the engine here does not
// resolve: on Linux each is a failed font match for every new size of text.
const NOT_ON_LINUX = ["'Segoe UI Variable'", "'Segoe UI'", 'system-ui', '-apple-system', 'BlinkMacSystemFont'];

const css = readFileSync(join(__dirname, '../../web/src/lib/styles/layout.css'), 'utf8');

function familiesOf(selector: string): string[] {
	const start = css.indexOf(`${selector} {`);
	expect(start, `${selector} in layout.css`).toBeGreaterThanOrEqual(0);
	const block = css.slice(start, css.indexOf('}', start));
	const list = /font-family:([^;]+);/.exec(block);
	expect(list, `a font-family in ${selector}`).not.toBeNull();
	return list![1].split(',').map((family) => family.trim());
}

describe('the page font', () => {
	it('on Linux names the families the general list would find there, in its order, and no other', () => {
		const general = familiesOf('body');
		const linux = familiesOf("body[data-platform='linux']");
		expect(linux).toEqual(general.filter((family) => !NOT_ON_LINUX.includes(family)));
		expect(linux.at(-1)).toBe('sans-serif');
	});
});
