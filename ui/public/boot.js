// Runs before the page's first paint (a classic script in the page's head):
// sets the colour theme and the side panel's width of the frame that
// index.html draws while the interface loads, from the same stored values
// that the interface reads (the theme as src/components/theme.tsx resolves it,
// the side panel's width as the workbench does).
(function () {
  function read(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  var key = "quarn-studio:theme";
  var stored = read(key);
  var theme = "dark";
  if (read(key + ":version") === "2" && read(key + ":chosen") === "1" && /^(light|dark|system)$/.test(stored || "")) theme = stored;
  if (theme === "system") theme = window.matchMedia && !window.matchMedia("(prefers-color-scheme: dark)").matches ? "light" : "dark";
  document.documentElement.classList.toggle("dark", theme === "dark");
  var side = Number(read("quarn-studio:layout:v1"));
  if (side >= 12 && side <= 45) document.documentElement.style.setProperty("--boot-side", String(side));
})();
