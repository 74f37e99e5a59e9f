// Placeholder filling: "{name}" is replaced by the record's value for name,
// in one pass, so inserted values are never searched for placeholders.

export type TemplateValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

const PLACEHOLDER = /\{(\w+)\}/g;

export function fillTemplate(template: string, values: TemplateValues): string {
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    // Only the record's own members count: "{constructor}" stays as written.
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    // An undefined member is a value nobody filled in; keep the placeholder
    // visible rather than print "undefined".
    return value === undefined ? whole : String(value);
  });
}

/** One piece of a filled template: literal text, or the value of a placeholder. */
export interface TemplatePart {
  text: string;
  placeholder: string | null;
}

/**
 * The template filled as `fillTemplate` fills it, cut into its literal text
 * and its filled values, so a view can keep each value on one line.
 */
export function templateParts(template: string, values: TemplateValues): TemplatePart[] {
  const parts: TemplatePart[] = [];
  let at = 0;
  for (const match of template.matchAll(PLACEHOLDER)) {
    const name = match[1]!;
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    if (value === undefined) continue;
    if (match.index > at) parts.push({ text: template.slice(at, match.index), placeholder: null });
    parts.push({ text: String(value), placeholder: name });
    at = match.index + match[0].length;
  }
  if (at < template.length) parts.push({ text: template.slice(at), placeholder: null });
  return parts;
}
