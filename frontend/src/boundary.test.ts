import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, resolve, sep } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The layers of src/ and what each may import (paths relative to src/):
//
//   core/            the UI's logic without a page: only core/ and the package zustand/vanilla
//                    (its stores are built on zustand's vanilla half, which needs no React).
//   bridge/          the page's transport to the backend (window messages or HTTP): core/ only.
//   ui/              the shared UI layer (primitives, React bindings of the stores, the
//                    theme): core/ and ui/.
//   features/<x>/    core/, bridge/, ui/, its own files, and another feature only through
//                    that feature's public entry features/<y>/index.ts.
//   app/             the frame that composes the features: core/, bridge/, ui/, app/, and
//                    each feature through its public entry.
//
// Only app/ imports app/; only app/ and features/ import features/. Packages are free outside
// core/. A file outside these folders is in no layer, and that is a fault too.

interface SourceFile {
  file: string; // relative to src/, with forward slashes
  imports: string[];
}

const corePackages = new Set(['zustand/vanilla']);
const fixedLayers: Record<string, readonly string[]> = {
  core: ['core'],
  bridge: ['core', 'bridge'],
  ui: ['core', 'ui'],
  features: ['core', 'bridge', 'ui'],
  app: ['core', 'bridge', 'ui', 'app'],
};

interface Place {
  layer: string; // core, bridge, ui, features or app
  feature?: string; // the feature's folder, for features/<x>/...
  rest: string; // the path inside the layer (or the feature), without extension
}

function placeOf(path: string): Place | null {
  const [top = '', ...parts] = path.replace(/\.(tsx?|jsx?)$/, '').split('/');
  if (!(top in fixedLayers)) return null;
  if (top !== 'features') return { layer: top, rest: parts.join('/') };
  const [feature, ...rest] = parts;
  return feature ? { layer: top, feature, rest: rest.join('/') } : null;
}

function name(place: Place): string {
  return place.feature ? `features/${place.feature}` : place.layer;
}

function violation(from: Place, path: string, imported: string): string | null {
  if (!imported.startsWith('.')) {
    if (from.layer !== 'core' || corePackages.has(imported)) return null;
    return 'core imports no package but zustand/vanilla';
  }
  const target = posix.normalize(posix.join(posix.dirname(path), imported));
  if (target.startsWith('..')) return 'it is outside src/';
  const to = placeOf(target);
  if (!to) return `${target} is in no layer`;
  if (to.layer === 'features') {
    if (from.layer === 'features' && from.feature === to.feature) return null;
    if (from.layer !== 'features' && from.layer !== 'app') return `${name(from)} may not import features`;
    if (to.rest === '' || to.rest === 'index') return null;
    return `${name(to)} is imported only through its index.ts`;
  }
  return fixedLayers[from.layer]!.includes(to.layer) ? null : `${name(from)} may not import ${to.layer}`;
}

// Every import that breaks the layer rule above, as "<file> imports '<module>': <reason>".
function layerViolations(files: readonly SourceFile[]): string[] {
  const found: string[] = [];
  for (const { file, imports } of files) {
    const from = placeOf(file);
    if (!from) {
      found.push(`${file} is in no layer`);
      continue;
    }
    for (const imported of imports) {
      const reason = violation(from, file, imported);
      if (reason) found.push(`${file} imports '${imported}': ${reason}`);
    }
  }
  return found;
}

// The module names a file imports: import and export declarations (side-effect imports
// included), dynamic import() calls and import() types. Read with the TypeScript parser,
// so that imports over several lines count and text in strings or comments does not.
function importsOf(file: string, text: string): string[] {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, kind);
  const found: string[] = [];
  const visit = (node: ts.Node): void => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      if (ts.isStringLiteral(node.moduleSpecifier)) found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [argument] = node.arguments;
      if (argument && ts.isStringLiteralLike(argument)) found.push(argument.text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      const { literal } = node.argument;
      if (ts.isStringLiteral(literal)) found.push(literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function sourceFiles(root: string): SourceFile[] {
  return (readdirSync(root, { recursive: true }) as string[])
    .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f))
    .map((f) => {
      const file = f.split(sep).join('/');
      return { file, imports: importsOf(file, readFileSync(join(root, f), 'utf8')) };
    });
}

describe('layer rule', () => {
  it('holds for every source file under src/', () => {
    const files = sourceFiles(resolve(import.meta.dirname));
    expect(files.length).toBeGreaterThan(0);
    expect(layerViolations(files)).toEqual([]);
  });

  it.each([
    { what: 'a feature importing app/', file: 'features/chat/Chat.tsx', imported: '../../app/stores', fault: true },
    {
      what: "a feature importing another feature's private file",
      file: 'features/chat/CodeBlock.tsx',
      imported: '../terminal/actions',
      fault: true,
    },
    {
      what: "a feature importing another feature's index",
      file: 'features/chat/CodeBlock.tsx',
      imported: '../terminal',
      fault: false,
    },
    { what: 'a feature importing its own files', file: 'features/chat/Chat.tsx', imported: './chat.css', fault: false },
    {
      what: 'a feature importing the shared UI layer',
      file: 'features/chat/Chat.tsx',
      imported: '../../ui/stores',
      fault: false,
    },
    {
      what: "app importing a feature's private file",
      file: 'app/Frame.tsx',
      imported: '../features/chat/ChatPanel',
      fault: true,
    },
    {
      what: "app importing a feature's index",
      file: 'app/Frame.tsx',
      imported: '../features/chat/index',
      fault: false,
    },
    {
      what: 'the shared UI layer importing a feature',
      file: 'ui/stores.ts',
      imported: '../features/chat',
      fault: true,
    },
    { what: 'the bridge importing the shared UI layer', file: 'bridge/index.ts', imported: '../ui', fault: true },
    { what: 'core importing React', file: 'core/theme.ts', imported: 'react', fault: true },
    { what: 'core importing the vanilla store', file: 'core/stores/a.ts', imported: 'zustand/vanilla', fault: false },
    { what: 'core importing the bridge', file: 'core/chat/a.ts', imported: '../../bridge', fault: true },
    { what: 'an import leaving src/', file: 'app/main.tsx', imported: '../../bench/x', fault: true },
  ])('$what: a fault is $fault', ({ file, imported, fault }) => {
    const found = layerViolations([{ file, imports: [imported] }]);
    if (!fault) {
      expect(found).toEqual([]);
      return;
    }
    expect(found).toHaveLength(1);
    expect(found[0]).toContain(`${file} imports '${imported}'`);
  });

  it('takes a file outside every layer as a fault', () => {
    expect(layerViolations([{ file: 'helpers/a.ts', imports: [] }])).toEqual(['helpers/a.ts is in no layer']);
  });

  it('reads imports, re-exports and dynamic imports, not look-alike text', () => {
    const text = [
      "import { a } from './a';",
      "import type { B } from '../b';",
      "import './side-effect';",
      'import {',
      '  c,',
      "} from './c';",
      "export { d } from './d';",
      "export * from './e';",
      "const lazy = () => import('./f');",
      "let loaded: typeof import('./g');",
      'const text = "import x from \'./h\'";',
      "// import { i } from './i';",
      'export const j = 1;',
    ].join('\n');
    expect(importsOf('x.tsx', text)).toEqual(['./a', '../b', './side-effect', './c', './d', './e', './f', './g']);
  });
});
