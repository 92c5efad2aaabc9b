import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Loaded with the page: the terminal feature holds a tab's output that comes before its widget.
import '../features/terminal';
import { listenForWarnings } from '../features/warnings';
import { App } from './App';
import './index.css';

// The backend warns the moment the window is ready, which the bridge announced as this
// module's imports loaded. No event can arrive before this module has run, so a listener
// added here misses none; one added by the frame's effects, after the first render, could.
// It lives as long as the page.
listenForWarnings();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
