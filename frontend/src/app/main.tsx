import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Loaded with the page: the terminal feature holds a tab's output that comes before its widget.
import '../features/terminal';
import { App } from './App';
import './index.css';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
