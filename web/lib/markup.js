// Building and showing the page's parts. Every part is made with el(), and
// text goes in as text: nothing the tablet says is ever read as markup.

const $ = (id) => document.getElementById(id);

// A new element: attrs sets "class", event handlers ("onclick") and any
// other attribute (true for a bare one; false, null and undefined leave it
// out); children are nodes or texts, and lists of them.
function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (key === 'class') e.className = value;
    else if (key.startsWith('on') && typeof value === 'function') e.addEventListener(key.slice(2), value);
    else e.setAttribute(key, value === true ? '' : String(value));
  }
  e.append(...children.flat(Infinity).filter((c) => c !== null && c !== undefined && c !== false));
  return e;
}

// Sets an element's text and shows it, or hides it when the text is empty.
function show(node, text) {
  node.textContent = text || '';
  node.hidden = !text;
}

// True when the keyboard focus has nowhere useful to be: on the page itself, on a
// control that was just disabled or removed, or on a screen's heading.
function focusLost() {
  const f = document.activeElement;
  return !f || f === document.body || f.disabled || f.tagName === 'H1' || !f.isConnected || f.offsetParent === null;
}
