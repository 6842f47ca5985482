// Number fields write what was typed; an emptied field is null, which the save refuses.
export function typedNumber(input: HTMLInputElement): number | null {
	return input.value.trim() === '' ? null : input.valueAsNumber;
}
