import { SettingsTabs } from './SettingsTabs';

// The settings dialog, opened from the status bar.
export function SettingsDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }): React.JSX.Element {
  return <SettingsTabs open={props.open} onOpenChange={props.onOpenChange} />;
}
