// The settings dialog, opened from the status bar.
export function SettingsDialog(props: { open: boolean; onOpenChange(open: boolean): void }): React.JSX.Element | null {
  void props;
  return null;
}
