// A small F-key label shown while quick select is held.
export function KeyBadge(props: { label: string }): React.JSX.Element {
  return (
    <span
      className="shrink-0 rounded bg-accent px-1 font-mono text-[11px] leading-4 text-accent-fg"
      data-testid="fkey-badge"
    >
      {props.label}
    </span>
  );
}
