// The MCP server section's state and actions: token generation and copy, the reach rule, the
// restart with its status polling, and the access log dialog.
import type { SettingsState } from './state.svelte';
import { applyReach, needsToken, type McpActivityItem, type McpHttpStatus } from './mcp';

export const pollTimes = 8;
export const pollEveryMs = 700;
const copiedForMs = 1600;

export interface McpServices {
	wait: (ms: number) => Promise<void>;
	writeClipboard: (text: string) => Promise<void>;
}

const browserServices: McpServices = {
	wait: (ms) => new Promise((done) => setTimeout(done, ms)),
	writeClipboard: (text) => navigator.clipboard.writeText(text)
};

export class McpState {
	applying = $state(false);
	generating = $state(false);
	copied = $state(false);
	logOpen = $state(false);
	logLoading = $state(false);
	logItems = $state<McpActivityItem[]>([]);
	readonly view: SettingsState;
	readonly services: McpServices;
	#copiedTimer: ReturnType<typeof setTimeout> | undefined;

	constructor(view: SettingsState, services: McpServices = browserServices) {
		this.view = view;
		this.services = services;
	}

	get status(): McpHttpStatus | null {
		return this.view.mcpHttp;
	}

	/** Protection can be switched on here, never off: the server always runs with a token. */
	async setAuth(on: boolean) {
		if (!on) return;
		this.view.record.mcp_http_auth_enabled = true;
		if (needsToken(this.view.record)) await this.generate();
	}

	async setReach(mode: string) {
		applyReach(this.view.record, mode);
		if (needsToken(this.view.record)) await this.generate();
	}

	async generate() {
		if (this.generating) return;
		this.generating = true;
		try {
			const token = await this.view.commands.generateMcpHttpToken();
			this.view.record.mcp_http_token = token;
		} catch {
			// The old token stays.
		} finally {
			this.generating = false;
		}
	}

	async copy() {
		const token = String(this.view.record.mcp_http_token ?? '');
		if (token === '') return;
		try {
			await this.services.writeClipboard(token);
		} catch {
			return;
		}
		this.copied = true;
		clearTimeout(this.#copiedTimer);
		this.#copiedTimer = setTimeout(() => (this.copied = false), copiedForMs);
	}

	/**
	 * Saves, restarts the server and then follows its status on its own. The start may switch
	 * protection on and generate a token, stored by the program: the view takes them, so that a
	 * later save keeps them.
	 */
	async apply(): Promise<void> {
		if (this.applying) return;
		this.applying = true;
		let restarted = false;
		try {
			if (!(await this.view.save())) return;
			this.view.mcpHttp = await this.view.commands.restartMcpHttp();
			restarted = true;
			await this.view.takeStored();
		} catch (reason) {
			this.view.footerError = 'MCP-Server: ' + String(reason);
		} finally {
			this.applying = false;
		}
		if (restarted) void this.poll();
	}

	async poll() {
		for (let i = 0; i < pollTimes; i++) {
			await this.services.wait(pollEveryMs);
			let answer: McpHttpStatus;
			try {
				answer = await this.view.commands.mcpHttpStatus();
			} catch {
				continue;
			}
			this.view.mcpHttp = answer;
			if (answer.running || answer.bind_error) return;
		}
	}

	async openLog() {
		this.logOpen = true;
		this.logLoading = true;
		this.logItems = [];
		try {
			this.logItems = await this.view.commands.getMcpActivity();
		} catch {
			this.logItems = [];
		} finally {
			this.logLoading = false;
		}
	}

	closeLog() {
		this.logOpen = false;
	}

	destroy() {
		clearTimeout(this.#copiedTimer);
	}
}
