// A stand-in for the two things the catalogue and world scripts take from
// the page environment, for cores that run them without the real one:
// an Intl time-zone formatter that knows the central European zones (every
// other zone reads as UTC, like the device's) and a fetch that sends its
// request over the app channel and settles through __qvReply.
(function () {
  'use strict';

  const CENTRAL = ['Europe/Stockholm', 'Europe/Berlin', 'Europe/Paris', 'Europe/Madrid', 'Europe/Rome',
    'Europe/Oslo', 'Europe/Copenhagen', 'Europe/Amsterdam', 'Europe/Vienna', 'Europe/Brussels'];

  // 01:00 UTC on the last Sunday of month m of year y.
  function lastSunday(y, m) {
    const last = new Date(Date.UTC(y, m + 1, 0, 1));
    return last.getTime() - last.getUTCDay() * 86400000;
  }

  function offsetMs(zone, t) {
    if (CENTRAL.indexOf(zone) < 0) return 0;
    const y = new Date(t).getUTCFullYear();
    const summer = t >= lastSunday(y, 2) && t < lastSunday(y, 9);
    return (summer ? 2 : 1) * 3600000;
  }

  class DateTimeFormat {
    constructor(locale, options) {
      this.zone = (options && options.timeZone) || 'UTC';
    }
    formatToParts(date) {
      const t = +date;
      const d = new Date(t + offsetMs(this.zone, t));
      return [
        { type: 'year', value: String(d.getUTCFullYear()) },
        { type: 'month', value: String(d.getUTCMonth() + 1) },
        { type: 'day', value: String(d.getUTCDate()) },
        { type: 'hour', value: String(d.getUTCHours()) },
        { type: 'minute', value: String(d.getUTCMinutes()) },
        { type: 'second', value: String(d.getUTCSeconds()) }
      ];
    }
    format(date) {
      return new Date(+date).toISOString();
    }
    resolvedOptions() {
      return { timeZone: this.zone, locale: 'en-US' };
    }
  }

  globalThis.Intl = { DateTimeFormat: DateTimeFormat };

  const pending = {};
  let nextId = 1;

  globalThis.__qvReply = function (id, value) {
    const p = pending[id];
    if (!p) return;
    delete pending[id];
    if (value && value.error) p.reject(new Error(value.error));
    else p.resolve(value);
  };

  globalThis.fetch = function (url) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending[id] = { resolve: resolve, reject: reject };
      __qv.app(JSON.stringify({ type: 'fetch', url: String(url), method: 'GET', id: id }));
    }).then(function (answer) {
      const status = answer.status;
      const body = answer.body;
      return {
        ok: status >= 200 && status <= 299,
        status: status,
        json: function () { return Promise.resolve().then(function () { return JSON.parse(body); }); },
        text: function () { return Promise.resolve(body); }
      };
    });
  };
})();
