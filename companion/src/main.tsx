import { createRoot } from 'react-dom/client';
import { isInShell, watchPageClose } from './bridge/shell';
import { CompanionApp } from './components/CompanionApp';
import { companionApi } from './logic/api';
import { PageController } from './logic/controller';
import { subscribeProgress } from './logic/progress';
import './styles.css';

const inShell = isInShell();
const controller = new PageController({ api: companionApi, inShell: isInShell, subscribe: subscribeProgress });
watchPageClose();

const root = document.getElementById('root');
if (root) createRoot(root).render(<CompanionApp controller={controller} inShell={inShell} />);
