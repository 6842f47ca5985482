// The draft workshop: one question has the brain fill a template, and the draft is exported as
// Markdown or as a Word document into Downloads.
import { parseAnswer, type ParsedAnswer } from '$lib/answer';
import { brainThink, brainThinkCancel, exportDraftDocx, exportDraftMarkdown, getSettings } from '$lib/commands';
import { revealInFileManager } from '$lib/dialogs';
import { labels, language, t } from '$lib/i18n.svelte';
import { renderMarkdown } from '$lib/markdown';
import { ALL_BRAINS } from '../ask';
import {
	INITIAL_CHOICE,
	draftExportText,
	draftLabel,
	draftLanguage,
	draftPrompt,
	templateBody,
	userTemplates,
	type DraftTemplate
} from './draft';

export class DraftWorkshop {
	choice = $state(INITIAL_CHOICE);
	custom = $state<DraftTemplate[]>([]);
	assignment = $state('');
	busy = $state(false);
	exporting = $state(false);
	error = $state<string | null>(null);
	result = $state<ParsedAnswer | null>(null);
	exported = $state<string | null>(null);
	/** Why the last export failed; shown beside the export buttons. */
	exportError = $state<string | null>(null);

	#profile: string;
	#defaultProfile = '';

	constructor(profile: string) {
		this.#profile = profile;
	}

	/** Reads the user's templates and the brain that writes for all brains. */
	async mount(): Promise<void> {
		try {
			const settings = await getSettings();
			this.custom = userTemplates(settings.draft_templates);
			this.#defaultProfile = typeof settings.default_gbrain === 'string' ? settings.default_gbrain : '';
		} catch {
			// The built-in templates stay.
		}
	}

	/** The brain that writes: the one given, or the settings' default for all brains. */
	get brain(): string {
		return this.#profile === ALL_BRAINS ? this.#defaultProfile : this.#profile;
	}

	async create(): Promise<void> {
		const assignment = this.assignment.trim();
		if (this.busy || assignment === '') return;
		this.busy = true;
		this.error = null;
		this.exported = null;
		const lang = draftLanguage(language.current);
		const prompt = draftPrompt(templateBody(this.choice, this.custom, lang), assignment, lang);
		try {
			const answer = await brainThink(this.brain, prompt);
			this.result = parseAnswer(typeof answer === 'string' ? answer : JSON.stringify(answer), assignment);
		} catch (reason) {
			this.error = String(reason);
		} finally {
			this.busy = false;
		}
	}

	cancel(): void {
		brainThinkCancel().catch(() => {});
	}

	get label(): string {
		return draftLabel(this.choice, this.custom, (key) => t(key));
	}

	exportMarkdown(): Promise<void> {
		return this.#export(() => exportDraftMarkdown(this.label, this.#text()));
	}

	exportDocx(): Promise<void> {
		return this.#export(() => exportDraftDocx(this.label, renderMarkdown(this.#text(), false)));
	}

	#text(): string {
		return this.result ? draftExportText(this.result, t('draft.sources')) : '';
	}

	async #export(run: () => Promise<unknown>) {
		if (!this.result || this.exporting) return;
		this.exporting = true;
		this.exportError = null;
		this.exported = null;
		try {
			const path = await run();
			this.exported = t('draft.exported', labels());
			if (typeof path === 'string') revealInFileManager(path).catch(() => {});
		} catch (reason) {
			this.exportError = String(reason);
		} finally {
			this.exporting = false;
		}
	}
}
