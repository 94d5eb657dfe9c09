// The parts of the synthesizer library the page uses, bundled by esbuild into
// one plain script (a page opened from disk cannot load modules).
import { WorkletSynthesizer } from 'spessasynth_lib';

globalThis.VekSpessa = { WorkletSynthesizer };
