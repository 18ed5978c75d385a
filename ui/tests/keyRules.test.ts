import { describe, expect, test } from "vitest";
import { matchKeyRule, type KeyContext, type KeyInput } from "../src/views/workbench/keyRules";
import { fieldText, typedBy } from "../src/views/workbench/typeAhead";

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  code: mods.code ?? "",
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = (k: string, mods: Partial<KeyInput> = {}) => key(k, { ctrlKey: true, ...mods });

const base: KeyContext = {
  hasActiveTab: false,
  inTextField: false,
  onOtherControl: false,
  explorerHasNodes: false,
  selectedNodes: 0,
  onlyRootSelected: false,
  viewMode: "editor",
};

describe("the workbench key rules, in order", () => {
  test.each<[string, KeyInput, Partial<KeyContext>, string | null]>([
    ["Ctrl+S with a tab saves it", ctrl("s"), { hasActiveTab: true }, "saveTab"],
    ["Ctrl+S without a tab does nothing (default kept)", ctrl("s"), {}, null],
    ["Command+S counts as Ctrl+S", key("S", { metaKey: true }), { hasActiveTab: true }, "saveTab"],
    ["Ctrl+W with a tab closes it", ctrl("W"), { hasActiveTab: true }, "closeTab"],
    ["Ctrl+W without a tab does nothing", ctrl("w"), {}, null],
    ["Ctrl+Shift+S saves the active tab too", ctrl("S", { shiftKey: true }), { hasActiveTab: true }, "saveTab"],
    ["Ctrl+Shift+S in a text field saves too", ctrl("S", { shiftKey: true }), { hasActiveTab: true, inTextField: true }, "saveTab"],
    ["Ctrl+Shift+W closes the active tab too", ctrl("W", { shiftKey: true }), { hasActiveTab: true }, "closeTab"],
    ["Ctrl+Shift+W without a tab does nothing", ctrl("W", { shiftKey: true }), {}, null],
    ["Alt+Z flips word wrap", key("z", { altKey: true }), {}, "toggleWordWrap"],
    ["Alt+Z on a layout giving another character", key("Ω", { altKey: true, code: "KeyZ" }), {}, "toggleWordWrap"],
    ["Ctrl+B flips the side panel", ctrl("b"), {}, "toggleSidebar"],
    ["Ctrl+B applies in a text field too", ctrl("B"), { inTextField: true }, "toggleSidebar"],
    ["F11 toggles full screen", key("F11"), {}, "toggleFullscreen"],
    ["Ctrl+0 resets the zoom", ctrl("0"), {}, "resetZoom"],
    ["Ctrl with the keypad 0 resets the zoom", ctrl("Insert", { code: "Numpad0" }), {}, "resetZoom"],
    ["Ctrl+- zooms out", ctrl("-"), {}, "zoomOut"],
    ["Ctrl with the keypad minus zooms out", ctrl("-", { code: "NumpadSubtract" }), {}, "zoomOut"],
    ["Ctrl+= zooms in", ctrl("="), {}, "zoomIn"],
    ["Ctrl with the keypad plus zooms in", ctrl("+", { code: "NumpadAdd" }), {}, "zoomIn"],
    ["Ctrl+Shift+F shows the search", ctrl("F", { shiftKey: true }), {}, "showSearch"],
    ["Ctrl+Shift+G shows source control", ctrl("G", { shiftKey: true }), {}, "showScm"],
    ["Ctrl+Shift+B opens the compile view", ctrl("B", { shiftKey: true }), {}, "openCompile"],
    ["Ctrl+Shift+B in the compile view closes it", ctrl("B", { shiftKey: true }), { viewMode: "compile" }, "closeCompile"],
    ["Ctrl+A selects every node", ctrl("a"), { explorerHasNodes: true }, "selectAllNodes"],
    ["Ctrl+A with an empty tree does nothing", ctrl("a"), {}, null],
    ["Ctrl+A in a text field is the field's", ctrl("a"), { explorerHasNodes: true, inTextField: true }, null],
    ["F2 renames the one selected node", key("F2"), { selectedNodes: 1 }, "renameNode"],
    ["Enter renames the one selected node", key("Enter"), { selectedNodes: 1 }, "renameNode"],
    ["Ctrl+Enter renames nothing", ctrl("Enter"), { selectedNodes: 1 }, null],
    ["F2 with two selected renames nothing", key("F2"), { selectedNodes: 2 }, null],
    ["F2 on the project folder renames nothing", key("F2"), { selectedNodes: 1, onlyRootSelected: true }, null],
    ["Delete removes the selected nodes", key("Delete"), { selectedNodes: 3 }, "deleteNodes"],
    ["Backspace removes the selected nodes", key("Backspace"), { selectedNodes: 1 }, "deleteNodes"],
    ["Delete of the project folder alone does nothing", key("Delete"), { selectedNodes: 1, onlyRootSelected: true }, null],
    ["Delete in a text field is the field's", key("Delete"), { selectedNodes: 1, inTextField: true }, null],
    ["Delete with nothing selected does nothing", key("Delete"), {}, null],
    ["a plain letter does nothing", key("x"), { selectedNodes: 1 }, null],
    ["Enter on a button (a search hit) is the button's, not a rename", key("Enter"), { selectedNodes: 1, onOtherControl: true }, null],
    ["Delete on a tab or a change row deletes no explorer node", key("Delete"), { selectedNodes: 1, onOtherControl: true }, null],
    ["Ctrl+A on a button selects no explorer node", ctrl("a"), { explorerHasNodes: true, onOtherControl: true }, null],
    ["Ctrl+S on a button still saves", ctrl("s"), { hasActiveTab: true, onOtherControl: true }, "saveTab"],
  ])("%s", (_name, input, ctx, action) => {
    expect(matchKeyRule(input, { ...base, ...ctx })).toBe(action);
  });
});

// A target that takes the editing keys besides characters.
const EDITING_KEYS: ReadonlySet<string> = new Set(["Backspace", "Delete", "Enter", "Tab"]);

describe("what a key types while what takes it is on its way", () => {
  // A field takes characters and Backspace; the source editor the editing keys too.
  test.each<[string, KeyInput, string | null | undefined, string | null | undefined]>([
    ["a letter", key("n"), "n", "n"],
    ["a capital (Shift held)", key("Q", { shiftKey: true }), "Q", "Q"],
    ["a Chinese character", key("中"), "中", "中"],
    ["a space", key(" "), " ", " "],
    ["Backspace", key("Backspace"), "Backspace", "Backspace"],
    ["Shift+Backspace is Backspace", key("Backspace", { shiftKey: true }), "Backspace", "Backspace"],
    ["Shift alone changes nothing", key("Shift", { shiftKey: true }), undefined, undefined],
    ["Enter", key("Enter"), null, "Enter"],
    ["Tab", key("Tab"), null, "Tab"],
    ["Shift+Tab is another command", key("Tab", { shiftKey: true }), null, null],
    ["Delete", key("Delete"), null, "Delete"],
    ["an arrow types nothing", key("ArrowDown"), null, null],
    ["another shortcut types nothing", ctrl("g", { shiftKey: true }), null, null],
    ["Alt+letter is a command, not a letter", key("f", { altKey: true }), null, null],
    ["Command+letter is a command, not a letter", key("a", { metaKey: true }), null, null],
    ["Alt+Backspace is a command", key("Backspace", { altKey: true }), null, null],
    ["Command+Backspace is a command", key("Backspace", { metaKey: true }), null, null],
    ["Alt alone changes nothing", key("Alt", { altKey: true }), undefined, undefined],
    ["Command alone changes nothing", key("Meta", { metaKey: true }), undefined, undefined],
  ])("%s", (_name, input, inField, inEditor) => {
    expect(typedBy(input)).toBe(inField);
    expect(typedBy(input, EDITING_KEYS)).toBe(inEditor);
  });

  test("the text kept keys leave in a field", () => {
    expect(fieldText(["n", "e", "x", "Backspace", "e", " ", "Q"])).toBe("nee Q");
    expect(fieldText(["Backspace", "a", "Backspace", "Backspace", "中"])).toBe("中");
  });
});
