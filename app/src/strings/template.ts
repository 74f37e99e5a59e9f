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
