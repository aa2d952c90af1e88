// Reads every calendar file in a folder with ical.js and compares what it finds with
// the expectations written beside each file (<name>.ics and <name>.json).
// Usage: node check-calendars.mjs <node_modules folder> <folder of calendar files>
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [modules, folder] = process.argv.slice(2);
const ICAL = (await import(pathToFileURL(join(modules, "ical.js", "dist", "ical.js")).href)).default;

const problems = [];
const dateProperties = new Set(["dtstart", "dtend", "due", "completed"]);

function written(property) {
  const value = property.getFirstValue();
  if (dateProperties.has(property.name)) {
    if (!(value instanceof ICAL.Time)) return `not a date-time: ${value}`;
    if (value.isDate) return `a date without a time: ${value}`;
    if (value.zone !== ICAL.Timezone.utcTimezone) return `not in UTC: ${value}`;
    return value.toICALString();
  }
  return value;
}

function compare(where, component, expected) {
  const found = {};
  for (const property of component.getAllProperties()) {
    if (property.name in found) problems.push(`${where}: ${property.name} appears twice`);
    found[property.name] = written(property);
  }
  const names = new Set([...Object.keys(found), ...Object.keys(expected)]);
  for (const name of names) {
    if (JSON.stringify(found[name]) !== JSON.stringify(expected[name])) {
      problems.push(`${where}: ${name} is ${JSON.stringify(found[name])}, ` +
                    `expected ${JSON.stringify(expected[name])}`);
    }
  }
}

let documents = 0;
for (const file of readdirSync(folder).filter((name) => name.endsWith(".ics")).sort()) {
  documents += 1;
  const text = readFileSync(join(folder, file), "utf8");
  const expected = JSON.parse(readFileSync(join(folder, file.replace(/\.ics$/, ".json")), "utf8"));
  let calendar;
  try {
    calendar = new ICAL.Component(ICAL.parse(text));
  } catch (error) {
    problems.push(`${file}: ical.js refused it: ${error.message}`);
    continue;
  }
  if (calendar.name !== "vcalendar") problems.push(`${file}: the top component is ${calendar.name}`);
  compare(`${file} calendar`, calendar, { version: "2.0", prodid: "-//Tandrel//EN" });
  const kinds = calendar.getAllSubcomponents().map((component) => component.name);
  const wantedKinds = [...expected.events.map(() => "vevent"), ...expected.todos.map(() => "vtodo")];
  if (JSON.stringify(kinds) !== JSON.stringify(wantedKinds)) {
    problems.push(`${file}: components ${kinds.join(",")}, expected ${wantedKinds.join(",")}`);
    continue;
  }
  calendar.getAllSubcomponents("vevent").forEach((event, i) =>
    compare(`${file} event ${i}`, event, expected.events[i]));
  calendar.getAllSubcomponents("vtodo").forEach((todo, i) =>
    compare(`${file} to-do ${i}`, todo, expected.todos[i]));
}

if (documents === 0) problems.push(`no calendar files in ${folder}`);
for (const problem of problems) console.log(problem);
console.log(`${documents} calendar files read, ${problems.length} problems`);
process.exit(problems.length === 0 ? 0 : 1);
