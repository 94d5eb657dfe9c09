// A stand-in for navigator.requestMIDIAccess, put into the page before its
// scripts run (no MIDI device can be attached to a test machine). It follows
// the Web MIDI API's description: a MIDIAccess with `inputs` and `outputs`
// maps of MIDIPort objects (id, name, manufacturer, type, state, connection,
// open(), close()), 'statechange' events on the access and the port, input
// 'midimessage' events whose `data` is a Uint8Array holding one whole
// message, and MIDIOutput.send(data, timestamp) with the API's checks of the
// data. The test drives it through window.midiStandin.
'use strict';

function installMidiStandin(config) {
  const log = { sent: [], requests: [] };
  const access = new EventTarget();
  access.sysexEnabled = false;
  access.onstatechange = null;
  const inputs = new Map();
  const outputs = new Map();
  Object.defineProperty(access, 'inputs', { get: () => inputs });
  Object.defineProperty(access, 'outputs', { get: () => outputs });

  function fire(target, type, event) {
    target.dispatchEvent(event);
    const handler = target['on' + type];
    if (typeof handler === 'function') handler.call(target, event);
  }
  function stateEvent(port) {
    const make = () => {
      const e = new Event('statechange');
      e.port = port;
      return e;
    };
    fire(port, 'statechange', make());
    fire(access, 'statechange', make());
  }

  // The length of a channel or system message from its status byte; 0 for an
  // invalid status.
  function messageLength(status) {
    if (status < 0x80) return 0;
    if (status < 0xf0) return (status & 0xe0) === 0xc0 ? 2 : 3;
    return { 0xf1: 2, 0xf2: 3, 0xf3: 2, 0xf6: 1, 0xf8: 1, 0xfa: 1, 0xfb: 1, 0xfc: 1, 0xfe: 1, 0xff: 1 }[status] || 0;
  }
  // send()'s checks: a sequence of whole, valid messages; System Exclusive
  // only with the permission.
  function validate(data) {
    for (let i = 0; i < data.length; ) {
      const status = data[i];
      if (status === 0xf0) {
        if (!access.sysexEnabled) throw new DOMException('System Exclusive without permission', 'InvalidAccessError');
        let j = i + 1;
        while (j < data.length && data[j] < 0x80) ++j;
        if (j >= data.length || data[j] !== 0xf7) throw new TypeError('System Exclusive message not ended by F7');
        i = j + 1;
        continue;
      }
      const n = messageLength(status);
      if (!n || i + n > data.length) throw new TypeError('invalid MIDI message at byte ' + i);
      for (let k = 1; k < n; ++k) if (data[i + k] >= 0x80) throw new TypeError('status byte among data bytes');
      i += n;
    }
  }

  class Port extends EventTarget {
    constructor(type, id, name) {
      super();
      this.id = id;
      this.name = name;
      this.manufacturer = 'Test';
      this.version = '1.0';
      this.type = type;
      this.state = 'connected';
      this.connection = 'closed';
      this.onstatechange = null;
    }
    open() {
      if (this.state === 'disconnected') return Promise.reject(new DOMException('port is gone', 'InvalidStateError'));
      if (this.connection !== 'open') {
        this.connection = 'open';
        stateEvent(this);
      }
      return Promise.resolve(this);
    }
    close() {
      if (this.connection !== 'closed') {
        this.connection = 'closed';
        stateEvent(this);
      }
      return Promise.resolve(this);
    }
  }
  class Input extends Port {
    constructor(id, name) {
      super('input', id, name);
      this._onmidimessage = null;
    }
    get onmidimessage() {
      return this._onmidimessage;
    }
    // Setting the handler opens the port, as the API says.
    set onmidimessage(f) {
      this._onmidimessage = f;
      if (f) this.open();
    }
  }
  class Output extends Port {
    constructor(id, name) {
      super('output', id, name);
    }
    send(data, timestamp) {
      if (this.state === 'disconnected') throw new DOMException('port is gone', 'InvalidStateError');
      const bytes = Uint8Array.from(data);
      validate(bytes);
      if (this.connection !== 'open') this.open();
      log.sent.push({ port: this.id, data: [...bytes], timestamp: timestamp === undefined ? 0 : timestamp, calledAt: performance.now() });
    }
  }

  const control = {
    log,
    addInput(id, name) {
      const p = new Input(id, name);
      inputs.set(id, p);
      if (control.granted) stateEvent(p);
      return p;
    },
    addOutput(id, name) {
      const p = new Output(id, name);
      outputs.set(id, p);
      if (control.granted) stateEvent(p);
      return p;
    },
    /// The port is unplugged: it stays in the map as disconnected, as browsers do.
    unplug(id) {
      const p = inputs.get(id) || outputs.get(id);
      p.state = 'disconnected';
      p.connection = 'pending';
      stateEvent(p);
    },
    /// The unplugged port is plugged back: the same port object, connected
    /// again (its connection closed until it is opened).
    plug(id) {
      const p = inputs.get(id) || outputs.get(id);
      p.state = 'connected';
      p.connection = 'closed';
      stateEvent(p);
    },
    /// One whole message arrives at the input, as a midimessage event.
    deliver(id, bytes) {
      const p = inputs.get(id);
      if (p.state !== 'connected') return false;
      if (p.connection !== 'open') {
        // A closed input that gets a handler opens; without one nothing is delivered.
        if (!p._onmidimessage) return false;
        p.open();
      }
      const e = new Event('midimessage');
      e.data = Uint8Array.from(bytes);
      e.timeStamp2 = performance.now();
      fire(p, 'midimessage', e);
      return true;
    },
    granted: false,
  };
  for (const [id, name] of config.inputs || []) control.addInput(id, name);
  for (const [id, name] of config.outputs || []) control.addOutput(id, name);
  window.midiStandin = control;

  navigator.requestMIDIAccess = function requestMIDIAccess(options = {}) {
    log.requests.push({ sysex: Boolean(options.sysex) });
    if (config.refuse) return Promise.reject(new DOMException('The user refused MIDI access', 'NotAllowedError'));
    access.sysexEnabled = Boolean(options.sysex);
    control.granted = true;
    return Promise.resolve(access);
  };
}

module.exports = { installMidiStandin };
