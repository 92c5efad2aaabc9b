import { TipProvider } from '../ui';
import { ErrorBoundary } from './ErrorBoundary';
import { Frame } from './Frame';
import '../ui/theme';

export function App(): React.JSX.Element {
  return (
    <ErrorBoundary>
      <TipProvider delayDuration={400}>
        <Frame />
      </TipProvider>
    </ErrorBoundary>
  );
}
