// The page's screens by name. Each screen file registers its entry points
// once; the others reach it only through screen(). A name that is not
// registered, or an entry point a screen lacks, throws and says so in the
// console, so a missing or misspelt name fails at once instead of silently.

const SCREEN_ENTRIES = new Map();

function screenFault(message) {
  console.error(message);
  throw new Error(message);
}

// Registers a screen's entry points (functions by name); "start" is run once at start-up.
function registerScreen(name, entries) {
  if (SCREEN_ENTRIES.has(name)) screenFault('The screen "' + name + '" is registered twice');
  SCREEN_ENTRIES.set(name, entries);
}

// Runs one entry point of a screen with the given arguments and returns what it returns.
function screen(name, entry, ...args) {
  const entries = SCREEN_ENTRIES.get(name);
  if (!entries) screenFault('There is no screen "' + name + '" (asked for its "' + entry + '")');
  if (!Object.hasOwn(entries, entry)) screenFault('The screen "' + name + '" has no entry point "' + entry + '"');
  return entries[entry](...args);
}

// Starts the screens in the order given; every registered screen must be named.
function startScreens(order) {
  const left = [...SCREEN_ENTRIES.keys()].filter((name) => !order.includes(name));
  if (left.length) screenFault('Screens left out of the start-up order: ' + left.join(', '));
  for (const name of order) {
    const entries = SCREEN_ENTRIES.get(name);
    if (!entries) screenFault('There is no screen "' + name + '" to start');
    if (Object.hasOwn(entries, 'start')) entries.start();
  }
}

// The three views of the page (connect, setup, apps): shows one, hides the
// others, and moves the keyboard focus to its heading.
const VIEWS = ['connect', 'setup', 'apps'];

function view(name) {
  for (const s of VIEWS) $('screen-' + s).hidden = s !== name;
  const heading = $('screen-' + name).querySelector('h1');
  if (heading) heading.focus();
}
