// What the local brain section shows of GBrain's health report and of the brain's schema.
// Pure functions over the answers of local_brain_doctor and brain_schema.

type Obj = Record<string, unknown>;
const obj = (value: unknown): Obj => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Obj) : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

const fine = new Set(['ok', 'pass', 'skip', 'skipped']);

export interface DoctorSummary {
	score: number;
	status: string;
	issues: Array<{ name: string; message: string }>;
}

/** Score in whole percent, the overall status, and the checks that are not fine. */
export function doctorSummary(report: unknown): DoctorSummary {
	const r = obj(report);
	const issues = list(r.checks)
		.map(obj)
		.filter((check) => !fine.has(text(check.status)))
		.map((check) => ({ name: text(check.name), message: text(check.message) || text(check.status) }));
	return {
		score: Math.round(num(r.health_score) * 100),
		status: typeof r.status === 'string' ? r.status : '?',
		issues
	};
}

export interface SchemaSummary {
	/** The pack's error text when the answer holds no pack. */
	error: string | null;
	title: string;
	types: number;
	links: number;
	clean: boolean;
	chips: Array<{ type: string; count: number }>;
	orphans: number;
	warningCount: number;
	warnings: Array<{ label: string; message: string }>;
}

export function schemaSummary(result: unknown): SchemaSummary {
	const r = obj(result);
	const pack = r.pack && typeof r.pack === 'object' ? obj(r.pack) : null;
	const lint = obj(r.lint);
	const orphans = num(obj(r.orphans).orphan_count);
	const warnings = list(lint.warnings).map(obj);
	return {
		error: pack ? null : text(r.error) || text(r.pack_error),
		title: pack ? `${text(pack.pack_name)}@${text(pack.version)}` : '',
		types: num(pack?.page_types_count),
		links: num(pack?.link_types_count),
		clean: list(lint.errors).length === 0 && orphans === 0,
		chips: list(obj(obj(r.stats).aggregate).by_type)
			.map(obj)
			.map((entry) => ({ type: text(entry.type), count: num(entry.count) })),
		orphans,
		warningCount: warnings.length,
		warnings: warnings.slice(0, 5).map((w) => ({ label: text(w.type) || text(w.rule), message: text(w.message) }))
	};
}
