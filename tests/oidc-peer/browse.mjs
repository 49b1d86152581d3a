// A user at a browser: opens URL, and on each page of the provider submits its
// form as a person would (signing in as LOGIN with any password, confirming the
// code, allowing the client), until a page without a form. Cookies are kept;
// only loopback addresses are visited. Prints that page's title; exits 1 on an
// error page or after too many steps.
//   node browse.mjs URL LOGIN
const [start, login] = process.argv.slice(2);
const cookies = new Map();

function loopback(url) {
  return ['127.0.0.1', 'localhost', '[::1]'].includes(new URL(url).hostname);
}

async function visit(url, form) {
  if (!loopback(url)) throw new Error(`not a loopback address: ${url}`);
  const headers = { cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
  if (form) headers['content-type'] = 'application/x-www-form-urlencoded';
  const res = await fetch(url, {
    method: form ? 'POST' : 'GET',
    body: form ? new URLSearchParams(form).toString() : undefined,
    headers,
    redirect: 'manual',
  });
  for (const line of res.headers.getSetCookie()) {
    const [pair] = line.split(';');
    const eq = pair.indexOf('=');
    cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1));
  }
  const location = res.headers.get('location');
  if (res.status >= 300 && res.status < 400 && location) return visit(new URL(location, url).href);
  return { url, status: res.status, body: await res.text() };
}

function attribute(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? m[1].replaceAll('&amp;', '&').replaceAll('&quot;', '"') : undefined;
}

// The first form of the page, filled in: its named inputs with their values, a
// login and a password where asked for.
function firstForm(page) {
  const m = page.body.match(/<form\b[^>]*>[\s\S]*?<\/form>/);
  if (!m) return undefined;
  const values = {};
  for (const [input] of m[0].matchAll(/<input\b[^>]*>/g)) {
    const name = attribute(input, 'name');
    if (!name) continue;
    values[name] = attribute(input, 'value') ?? '';
    if (name === 'login') values[name] = login;
    if (name === 'password') values[name] = 'any password';
  }
  const action = attribute(m[0].match(/<form\b[^>]*>/)[0], 'action') ?? page.url;
  return { action: new URL(action, page.url).href, values };
}

let page = await visit(start);
for (let step = 0; step < 10; ++step) {
  if (page.status >= 400) {
    console.error(`${page.status} at ${page.url}\n${page.body}`);
    process.exit(1);
  }
  const form = firstForm(page);
  if (!form) {
    console.log((page.body.match(/<title>([^<]*)<\/title>/) ?? [])[1] ?? '');
    process.exit(0);
  }
  page = await visit(form.action, form.values);
}
console.error('too many steps');
process.exit(1);
