// The platform store: set once by the layout, read by the platform labels.
import type { Platform } from './platform';

class PlatformStore {
	current = $state<Platform>('other');

	set(value: Platform) {
		this.current = value;
	}
}

export const platform = new PlatformStore();
