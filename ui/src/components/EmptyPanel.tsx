// What a view that is not built yet shows: its name on an empty panel.
export function EmptyPanel({ name }: { name: string }) {
  return (
    <div data-testid="empty-panel" className="flex size-full items-center justify-center text-sm text-muted-foreground">
      {name}
    </div>
  );
}
