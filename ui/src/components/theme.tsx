// The colour theme: "light", "dark" or "system" (the operating system's
// preference). Kept under the storage key with a version key and a
// chosen-by-the-user key; the class "dark" on the root element switches the
// colour tokens.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readItem, writeItem } from "../stores/storage";

export type Theme = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_VERSION = "2";

interface ThemeContextValue {
  theme: Theme;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeContextValue>({
  theme: "dark",
  resolvedTheme: "dark",
  setTheme: () => {},
});

function isTheme(v: string | null): v is Theme {
  return v === "light" || v === "dark" || v === "system";
}

// The theme at start: the stored one only when the version key holds "2" and
// the user chose it; else the default.
export function readStoredTheme(read: (key: string) => string | null, storageKey: string, fallback: Theme): Theme {
  if (read(`${storageKey}:version`) !== THEME_VERSION) return fallback;
  const stored = read(storageKey);
  if (read(`${storageKey}:chosen`) === "1" && isTheme(stored)) return stored;
  return fallback;
}

const systemDark = () => window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? true;

export function ThemeProvider({
  children,
  storageKey,
  defaultTheme,
}: {
  children: ReactNode;
  storageKey: string;
  defaultTheme: Theme;
}) {
  const [theme, setThemeState] = useState<Theme>(() => readStoredTheme(readItem, storageKey, defaultTheme));
  const [osDark, setOsDark] = useState(systemDark);

  useEffect(() => {
    if (theme !== "system" || !window.matchMedia) return;
    const mq = window.matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => setOsDark(mq.matches);
    onChange();
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [theme]);

  const resolvedTheme: ResolvedTheme = theme === "system" ? (osDark ? "dark" : "light") : theme;

  useEffect(() => {
    document.documentElement.classList.toggle("dark", resolvedTheme === "dark");
    writeItem(`${storageKey}:version`, THEME_VERSION);
  }, [resolvedTheme, storageKey]);

  const setTheme = useCallback(
    (t: Theme) => {
      writeItem(storageKey, t);
      writeItem(`${storageKey}:chosen`, "1");
      setThemeState(t);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, resolvedTheme, setTheme }), [theme, resolvedTheme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}
