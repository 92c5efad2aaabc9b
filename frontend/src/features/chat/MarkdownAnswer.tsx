import { isValidElement } from 'react';
import type { ReactNode } from 'react';
import Markdown from 'react-markdown';
import type { Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { CodeBlock } from './CodeBlock';

function textOf(node: ReactNode): string {
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(textOf).join('');
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return '';
}

// Raw HTML in an answer stays text (no HTML plugin), and links open in the user's
// browser: the window refuses to navigate away from its own pages.
const components: Components = {
  pre({ children }) {
    const code = isValidElement<{ className?: string; children?: ReactNode }>(children) ? children : null;
    const language = /language-(\S+)/.exec(code?.props.className ?? '')?.[1] ?? 'text';
    return <CodeBlock code={textOf(code?.props.children ?? children)} language={language} />;
  },
  code({ children }) {
    return <code className="rounded bg-raised px-1 py-px font-mono text-[12px]">{children}</code>;
  },
  a({ href, children }) {
    return (
      <a href={href} target="_blank" rel="noopener noreferrer" className="text-accent underline">
        {children}
      </a>
    );
  },
};

export function MarkdownAnswer(props: { content: string }): React.JSX.Element {
  return (
    <div className="chat-markdown">
      <Markdown remarkPlugins={[remarkGfm]} components={components}>
        {props.content}
      </Markdown>
    </div>
  );
}
