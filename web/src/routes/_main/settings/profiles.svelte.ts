// The knowledge-base profiles section's view state and actions. A profile's own fields are saved
// as they are edited, and so is a profile added or a team brain connected: the view says it is
// there, so a quit must not lose it. Deleting a profile waits for the view's save, as every other
// list row of the settings does (leaving with such an edit asks first).
import { t } from '$lib/i18n.svelte';
import { addProfile, isLocalProfile, newProfile, removeProfile, teamProfile } from '$lib/profiles';
import { newId, plainCopy } from '$lib/settings';
import type { GbrainProfile } from '$lib/types';
import type { TestState } from './ai.svelte';
import type { SettingsState } from './state.svelte';

export class ProfilesState {
	openProfile = $state<string | null>(null);
	tests = $state<Record<string, TestState>>({});
	teamShown = $state(false);
	teamUrl = $state('');
	teamToken = $state('');
	teamName = $state('');
	teamBusy = $state(false);
	teamError = $state('');
	teamSuccess = $state('');

	readonly view: SettingsState;

	constructor(view: SettingsState) {
		this.view = view;
	}

	get profiles(): GbrainProfile[] {
		return this.view.record.gbrain_profiles ?? [];
	}

	setDefault(id: string) {
		this.view.record.default_gbrain = id;
		void this.view.save();
	}

	/** A local brain whose program the status says is not there: its row says so, not its path. */
	notInstalled(profile: GbrainProfile): boolean {
		return isLocalProfile(profile) && this.view.localBrain?.gbrain === false;
	}

	toggle(id: string) {
		this.openProfile = this.openProfile === id ? null : id;
	}

	remove(id: string) {
		if (!removeProfile(this.view.record, id)) return;
		if (this.openProfile === id) this.openProfile = null;
	}

	add() {
		const profile = newProfile(newId());
		addProfile(this.view.record, profile);
		this.openProfile = profile.id;
		void this.view.save();
	}

	setAuthMode(profile: GbrainProfile, mode: string) {
		profile.auth_mode = mode;
		void this.view.save();
	}

	/**
	 * Switching certificate checks off for a target needs the user's consent; declined, nothing
	 * changes and the switch shows off again (false).
	 */
	setSelfSigned(profile: GbrainProfile, on: boolean, confirm: (message: string) => boolean): boolean {
		if (on && !confirm(t('settings.allowSelfSignedConsent'))) return false;
		profile.allow_self_signed = on;
		void this.view.save();
		return on;
	}

	/** Tests the profile as it is in the view, saved or not. */
	async test(id: string) {
		if (this.tests[id]?.busy) return;
		this.tests[id] = { busy: true, result: null };
		try {
			const answer = await this.view.commands.testConnection(plainCopy(this.view.record), id);
			this.tests[id] = { busy: false, result: { ok: true, text: answer } };
		} catch (reason) {
			this.tests[id] = { busy: false, result: { ok: false, text: String(reason) } };
		}
	}

	/**
	 * Adds a team brain once its connection test passed and stores it at once; the default target
	 * stays. It says it is connected only once it is stored: a failed save says why instead, and
	 * the profile stays in the view for the next save.
	 */
	async connectTeam() {
		const url = this.teamUrl.trim();
		if (url === '' || this.teamBusy) return;
		this.teamBusy = true;
		this.teamError = '';
		this.teamSuccess = '';
		try {
			const profile = teamProfile(newId(), url, this.teamToken, this.teamName, t('settings.teamConnect.defaultName'));
			const trial = plainCopy(this.view.record);
			trial.gbrain_profiles = [...(trial.gbrain_profiles ?? []), profile];
			try {
				await this.view.commands.testConnection(trial, profile.id);
			} catch (reason) {
				this.teamError = String(reason);
				return;
			}
			this.view.record.gbrain_profiles = [...this.profiles, profile];
			// Emptied before the save: a second press after a failed save adds no second copy.
			this.teamUrl = '';
			this.teamToken = '';
			this.teamName = '';
			if (!(await this.view.save())) {
				this.teamError = this.view.footerError;
				return;
			}
			this.teamSuccess = '✓ ' + t('settings.teamConnect.success', { name: profile.name });
		} finally {
			this.teamBusy = false;
		}
	}
}
