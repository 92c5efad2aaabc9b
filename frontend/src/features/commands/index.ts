// The commands feature's public entry: the sidebar and the quick-select keys.
export { CommandsSidebar } from './CommandsSidebar';
export { configureQuickSelect, handleQuickSelectKeyDown, handleQuickSelectKeyUp } from './quickSelect';
