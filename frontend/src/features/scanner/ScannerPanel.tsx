// The network finder, a collapsible panel of the left sidebar.
export function ScannerPanel(props: { open: boolean; onOpenChange(open: boolean): void }): React.JSX.Element | null {
  void props;
  return null;
}
