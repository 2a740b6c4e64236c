import { createRoot } from 'react-dom/client';
import { watchPageClose } from './bridge/shell';
import { CompanionApp } from './components/CompanionApp';
import { companionApi, isDesktopShell } from './logic/api';
import { PageController } from './logic/controller';
import { subscribeProgress } from './logic/progress';
import './styles.css';

const inShell = isDesktopShell();
const controller = new PageController({ api: companionApi, inShell: isDesktopShell, subscribe: subscribeProgress });
watchPageClose();

const root = document.getElementById('root');
if (root) createRoot(root).render(<CompanionApp controller={controller} inShell={inShell} />);
