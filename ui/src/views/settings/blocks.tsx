// The building blocks of every settings page: the page, a row, a switch row,
// the switch and the number field.
import type { ReactNode } from "react";
import { cn } from "../../components/cn";
import { numberEntry } from "./rules";

export function SettingsPage({
  title,
  description,
  children,
}: {
  title: ReactNode;
  description?: string;
  children?: ReactNode;
}) {
  return (
    <div className="mx-auto w-full max-w-[42rem] px-8 py-6">
      <h1 className="text-[18px] font-semibold">{title}</h1>
      {description && <p className="mt-1 text-xs text-muted-foreground">{description}</p>}
      {children && <div className="mt-6 flex flex-col gap-6">{children}</div>}
    </div>
  );
}

export function SettingRow({
  label,
  description,
  children,
  wide = false,
}: {
  label: string;
  description?: string;
  children: ReactNode;
  // The control (a text area) takes the full width below the label.
  wide?: boolean;
}) {
  return (
    <div className={cn("flex gap-x-6 gap-y-2", wide ? "flex-col" : "items-center justify-between")}>
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        {description && <div className="mt-0.5 text-xs text-muted-foreground">{description}</div>}
      </div>
      <div className={cn("flex min-w-0 justify-end", wide ? "w-full" : "max-w-[320px] shrink-0")}>{children}</div>
    </div>
  );
}

export function Switch({ checked, onChange, label }: { checked: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      className={cn(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors outline-none",
        "focus-visible:ring-2 focus-visible:ring-ring",
        checked ? "bg-accent" : "bg-muted-foreground/30",
      )}
    >
      <span
        className={cn(
          "absolute top-0.5 size-4 rounded-full bg-white shadow transition-[left]",
          checked ? "left-[18px]" : "left-0.5",
        )}
      />
    </button>
  );
}

export function SwitchRow({
  label,
  description,
  checked,
  onChange,
}: {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <SettingRow label={label} description={description}>
      <Switch checked={checked} onChange={onChange} label={label} />
    </SettingRow>
  );
}

export function NumberField({
  value,
  min,
  max,
  onChange,
  label,
}: {
  value: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
  label: string;
}) {
  return (
    <input
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={1}
      value={value}
      onChange={(e) => {
        const n = numberEntry(e.target.value, e.target.validity.badInput);
        if (n !== null) onChange(n);
      }}
      className={cn(
        "h-8 w-24 rounded-md border border-input bg-transparent px-2.5 text-sm outline-none",
        "focus-visible:ring-2 focus-visible:ring-ring",
      )}
    />
  );
}

// A framed group of a page with a title, an optional status beside it and
// controls at the right of its header.
export function SettingsBox({
  title,
  status,
  actions,
  children,
  testId,
}: {
  title: string;
  status?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section data-testid={testId} className="rounded-md border border-border">
      <div className="flex min-h-10 items-center gap-2 border-b border-border px-3 py-1.5">
        <span className="text-sm font-medium">{title}</span>
        {status}
        {actions && <div className="ml-auto flex items-center gap-1.5">{actions}</div>}
      </div>
      <div className="flex flex-col gap-2 p-3 text-sm">{children}</div>
    </section>
  );
}

// A short text of the system (a path, a command) in a code box.
export function Code({ children, title, className }: { children: ReactNode; title?: string; className?: string }) {
  return (
    <code title={title} className={cn("truncate rounded bg-muted px-1.5 py-0.5 font-mono text-xs", className)}>
      {children}
    </code>
  );
}
