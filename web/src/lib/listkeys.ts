// Keys for keyed lists over stored or engine data. Such data can repeat what ought to be unique
// (two profiles with one id, two watched folders with one path), and a keyed list throws on a
// repeated key and leaves the whole view empty. Each item keeps its own key, so rows still follow
// their items as the list changes; a repeat gets its occurrence appended.
export function distinctKeys<T>(items: readonly T[], keyOf: (item: T) => unknown): string[] {
	const taken = new Set<string>();
	return items.map((item) => {
		const own = String(keyOf(item));
		let key = own;
		for (let occurrence = 2; taken.has(key); occurrence += 1) key = `${own}\u0000${occurrence}`;
		taken.add(key);
		return key;
	});
}
