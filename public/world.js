// The world outside, for pages that ask for it: a city, its current weather,
// the sun's altitude and the moon's phase. Evaluated as a plain global
// script; it leaves one global, QVWorld, and does nothing else until a page
// asks. The weather goes through the environment's fetch; where nobody
// answers it, get() stays pending and no world is delivered.
var QVWorld = (function () {
  'use strict';

  const CACHE_MS = 15 * 60000;
  const DAY_MS = 86400000;
  const FORECAST_URL = 'https://api.open-meteo.com/v1/forecast';
  const CURRENT_FIELDS =
    'temperature_2m,relative_humidity_2m,precipitation,cloud_cover,wind_speed_10m,wind_direction_10m,weather_code,is_day';
  const DEFAULT_ZONE = 'Europe/Stockholm';
  const EARTH_DIAMETER_KM = 12742;
  const NEAR_KM = 150;
  const SYNODIC_DAYS = 29.530588853;
  const NEW_MOON_MS = Date.UTC(2000, 0, 6, 18, 14);

  // By time zone: a full zone name, or a region standing for all its zones.
  const CITIES = {
    'Europe': ['Stockholm', 59.33, 18.07],
    'Europe/London': ['London', 51.51, -0.13],
    'Europe/Paris': ['Paris', 48.86, 2.35],
    'Europe/Berlin': ['Berlin', 52.52, 13.4],
    'Europe/Madrid': ['Madrid', 40.42, -3.7],
    'Europe/Rome': ['Rome', 41.9, 12.5],
    'Europe/Oslo': ['Oslo', 59.91, 10.75],
    'Europe/Copenhagen': ['Copenhagen', 55.68, 12.57],
    'Europe/Helsinki': ['Helsinki', 60.17, 24.94],
    'Europe/Amsterdam': ['Amsterdam', 52.37, 4.9],
    'Europe/Lisbon': ['Lisbon', 38.72, -9.14],
    'Europe/Athens': ['Athens', 37.98, 23.73],
    'America': ['New York', 40.71, -74.01],
    'America/Los_Angeles': ['Los Angeles', 34.05, -118.24],
    'America/Chicago': ['Chicago', 41.88, -87.63],
    'America/Denver': ['Denver', 39.74, -104.99],
    'America/Mexico_City': ['Mexico City', 19.43, -99.13],
    'America/Sao_Paulo': ['S\u00e3o Paulo', -23.55, -46.63],
    'America/Argentina/Buenos_Aires': ['Buenos Aires', -34.6, -58.38],
    'America/Toronto': ['Toronto', 43.65, -79.38],
    'America/Bogota': ['Bogot\u00e1', 4.71, -74.07],
    'Asia': ['Tokyo', 35.68, 139.69],
    'Asia/Shanghai': ['Shanghai', 31.23, 121.47],
    'Asia/Kolkata': ['Mumbai', 19.08, 72.88],
    'Asia/Dubai': ['Dubai', 25.2, 55.27],
    'Asia/Singapore': ['Singapore', 1.35, 103.82],
    'Asia/Seoul': ['Seoul', 37.57, 126.98],
    'Asia/Bangkok': ['Bangkok', 13.76, 100.5],
    'Africa': ['Nairobi', -1.29, 36.82],
    'Africa/Lagos': ['Lagos', 6.52, 3.38],
    'Africa/Cairo': ['Cairo', 30.04, 31.24],
    'Africa/Johannesburg': ['Johannesburg', -26.2, 28.05],
    'Australia': ['Sydney', -33.87, 151.21],
    'Australia/Melbourne': ['Melbourne', -37.81, 144.96],
    'Pacific': ['Auckland', -36.85, 174.76]
  };

  // WMO weather interpretation codes.
  const WEATHER = {
    0: 'clear', 1: 'mostly clear', 2: 'partly cloudy', 3: 'overcast',
    45: 'fog', 48: 'rime fog',
    51: 'light drizzle', 53: 'drizzle', 55: 'heavy drizzle',
    61: 'light rain', 63: 'rain', 65: 'heavy rain', 66: 'freezing rain', 67: 'freezing rain',
    71: 'light snow', 73: 'snow', 75: 'heavy snow', 77: 'snow grains',
    80: 'showers', 81: 'showers', 82: 'violent showers', 85: 'snow showers', 86: 'snow showers',
    95: 'thunderstorm', 96: 'thunderstorm, hail', 99: 'thunderstorm, hail'
  };

  let place = null;
  let cached = null;
  let cachedAt = 0;
  // Bumped whenever the place changes, so a request still out for the old
  // place cannot fill the cache afterwards.
  let generation = 0;

  function has(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function mod(a, b) {
    return ((a % b) + b) % b;
  }

  function round(value, digits) {
    const scale = Math.pow(10, digits);
    return Math.round(value * scale) / scale;
  }

  function rad(degrees) {
    return degrees * Math.PI / 180;
  }

  function deg(radians) {
    return radians * 180 / Math.PI;
  }

  // ---- city ----

  function environmentZone() {
    try {
      // Called as a function, the way browsers allow; an environment whose
      // formatter needs construction refuses, and the default zone stays.
      const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
      return typeof zone === 'string' && zone ? zone : DEFAULT_ZONE;
    } catch (e) {
      return DEFAULT_ZONE;
    }
  }

  function cityOfZone(zone) {
    const region = zone.split('/')[0];
    const row = has(CITIES, zone) ? CITIES[zone] : has(CITIES, region) ? CITIES[region] : CITIES.Europe;
    return { name: row[0], lat: row[1], lon: row[2] };
  }

  function pickCity() {
    if (place) return { name: place.name, lat: place.lat, lon: place.lon };
    return cityOfZone(environmentZone());
  }

  // ---- sun and moon ----

  function sunAltitude(lat, lon, ms) {
    const n = ms / DAY_MS - 10957.5;
    const L = mod(280.46 + 0.9856474 * n, 360);
    const g = rad(mod(357.528 + 0.9856003 * n, 360));
    const lambda = rad(L + 1.915 * Math.sin(g) + 0.02 * Math.sin(2 * g));
    const epsilon = rad(23.439 - 0.0000004 * n);
    const delta = Math.asin(Math.sin(epsilon) * Math.sin(lambda));
    const alpha = Math.atan2(Math.cos(epsilon) * Math.sin(lambda), Math.cos(lambda));
    const theta = mod(18.697374558 + 24.06570982441908 * n, 24);
    const hourAngle = rad(15 * theta + lon) - alpha;
    const phi = rad(lat);
    const sinAlt = Math.sin(phi) * Math.sin(delta) + Math.cos(phi) * Math.cos(delta) * Math.cos(hourAngle);
    return deg(Math.asin(Math.max(-1, Math.min(1, sinAlt))));
  }

  function moonPhase(ms) {
    const days = (ms - NEW_MOON_MS) / DAY_MS;
    return round(mod(days, SYNODIC_DAYS) / SYNODIC_DAYS, 3);
  }

  // ---- weather ----

  function forecastUrl(city) {
    return FORECAST_URL + '?latitude=' + city.lat + '&longitude=' + city.lon +
      '&current=' + CURRENT_FIELDS + '&timezone=auto';
  }

  function describe(code) {
    return has(WEATHER, code) ? WEATHER[code] : 'unknown';
  }

  function weatherOf(answer) {
    const current = (answer && typeof answer.current === 'object' && answer.current) || {};
    return {
      tempC: current.temperature_2m,
      humidity: current.relative_humidity_2m,
      precipMm: current.precipitation,
      cloud: current.cloud_cover,
      windKmh: current.wind_speed_10m,
      windDir: current.wind_direction_10m,
      code: current.weather_code,
      description: describe(current.weather_code),
      isDay: Boolean(current.is_day),
      utcOffset: answer ? answer.utc_offset_seconds : undefined
    };
  }

  // The weather, or null for any failure: no answer, an error status, a
  // body that is not JSON, a network error.
  function requestWeather(city) {
    let pending;
    try {
      pending = fetch(forecastUrl(city));
    } catch (e) {
      return Promise.resolve(null);
    }
    return Promise.resolve(pending)
      .then(function read(response) {
        if (!response || !response.ok) return null;
        return response.json();
      })
      .then(function map(answer) {
        return answer && typeof answer === 'object' ? weatherOf(answer) : null;
      })
      .catch(function failed() {
        return null;
      });
  }

  // ---- the world record ----

  // Seconds east of UTC: the forecast's own offset for the city, else the
  // environment's.
  function localOffsetSeconds(weather, now) {
    if (weather && typeof weather.utcOffset === 'number' && isFinite(weather.utcOffset)) return weather.utcOffset;
    return -new Date(now).getTimezoneOffset() * 60;
  }

  function makeWorld(city, weather, now) {
    // The offset is in seconds, the clock in milliseconds.
    const local = new Date(now + localOffsetSeconds(weather, now) * 1000);
    return {
      city: city.name,
      lat: city.lat,
      lon: city.lon,
      hour: local.getUTCHours() + local.getUTCMinutes() / 60,
      month: local.getUTCMonth() + 1,
      weekday: local.getUTCDay(),
      sunAltitude: round(sunAltitude(city.lat, city.lon, now), 1),
      moonPhase: moonPhase(now),
      weather: weather,
      fetched: new Date(now).toISOString()
    };
  }

  function get() {
    if (cached && Date.now() - cachedAt < CACHE_MS) return Promise.resolve(cached);
    const city = pickCity();
    const asked = generation;
    return requestWeather(city).then(function made(weather) {
      const now = Date.now();
      const world = makeWorld(city, weather, now);
      if (asked === generation) {
        cached = world;
        cachedAt = now;
      }
      return world;
    });
  }

  // ---- the user's own place ----

  // At most 40 characters, never cutting a character in half.
  function placeName(name) {
    const text = name === undefined || name === null || name === '' ? 'here' : String(name);
    return Array.from(text).slice(0, 40).join('');
  }

  function setPlace(p) {
    if (p && Number.isFinite(p.lat) && Number.isFinite(p.lon)) {
      place = { name: placeName(p.name), lat: round(p.lat, 2), lon: round(p.lon, 2) };
    } else {
      place = null;
    }
    generation++;
    cached = null;
    cachedAt = 0;
  }

  function getPlace() {
    return place ? { name: place.name, lat: place.lat, lon: place.lon } : null;
  }

  // Great-circle distance in km (haversine).
  function distanceKm(lat1, lon1, lat2, lon2) {
    const dLat = rad(lat2 - lat1);
    const dLon = rad(lon2 - lon1);
    const a = Math.pow(Math.sin(dLat / 2), 2) +
      Math.cos(rad(lat1)) * Math.cos(rad(lat2)) * Math.pow(Math.sin(dLon / 2), 2);
    return EARTH_DIAMETER_KM * Math.asin(Math.min(1, Math.sqrt(a)));
  }

  function nearestCity(lat, lon) {
    let best = null;
    let bestKm = Infinity;
    const keys = Object.keys(CITIES);
    for (let i = 0; i < keys.length; i++) {
      const row = CITIES[keys[i]];
      const km = distanceKm(lat, lon, row[1], row[2]);
      if (km < bestKm) {
        best = row[0];
        bestKm = km;
      }
    }
    return bestKm <= NEAR_KM ? best : 'here';
  }

  function locate() {
    return new Promise(function ask(resolve, reject) {
      const geo = typeof navigator === 'object' && navigator ? navigator.geolocation : null;
      if (!geo || typeof geo.getCurrentPosition !== 'function') {
        reject('none');
        return;
      }
      function found(position) {
        try {
          const lat = round(position.coords.latitude, 2);
          const lon = round(position.coords.longitude, 2);
          resolve({ name: nearestCity(lat, lon), lat: lat, lon: lon });
        } catch (e) {
          reject('none');
        }
      }
      // Code 1 is the user's refusal; time-outs and the rest are "none".
      function refused(error) {
        reject(error && error.code === 1 ? 'denied' : 'none');
      }
      try {
        geo.getCurrentPosition(found, refused, { maximumAge: CACHE_MS, timeout: 12000, enableHighAccuracy: false });
      } catch (e) {
        reject('none');
      }
    });
  }

  return { get: get, setPlace: setPlace, place: getPlace, locate: locate };
})();
