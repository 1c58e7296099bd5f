#!/usr/bin/python3
"""Static checks of the console assets, the observation schema and the deploy units.

- every served asset exists, is UTF-8 text, and the page references only served paths;
- nothing in the page, its stylesheets, scripts or icon needs more than the console's fixed
  Content-Security-Policy allows (no inline script or style, no event handler attributes,
  no connections, no foreign origins, no manifest link while manifest-src falls back to 'none');
- manifest.json parses and names only served paths;
- schema/observation.schema.json is a valid draft 2020-12 schema that accepts documents built
  from the observation's fixed pieces and rejects broken ones (needs python3-jsonschema).

usage: /usr/bin/python3 check_assets.py [REPO_ROOT]
"""
import html.parser
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from serve_assets import CSP, ROUTES  # noqa: E402  (one copy of the routes and the policy)

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(HERE))
ASSETS = os.path.join(ROOT, "assets")
SERVED = set(ROUTES)
SVG_NAMESPACES = {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"}

failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)
        print("FAIL: " + msg)
    return cond


def read_text(rel):
    path = os.path.join(ASSETS, rel)
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, "%s is not valid UTF-8 (the console would trap on it): %s" % (rel, e))
        return ""
    check(not text.startswith("\ufeff"), rel + " starts with a byte-order mark")
    check("\0" not in text, rel + " contains a NUL byte")
    return text


# ---- the policy, parsed -----------------------------------------------------------------------

def policy():
    out = {}
    for part in CSP.split(";"):
        words = part.split()
        if words:
            out[words[0]] = words[1:]
    return out


POLICY = policy()


def allows_self(directive):
    """True when the effective directive (with default-src fallback) admits same-origin loads."""
    sources = POLICY.get(directive, POLICY.get("default-src", []))
    return "'self'" in sources


def check_url(owner, url, kind):
    """A reference from a served file: a served path, loadable under the directive for kind."""
    if check(url in SERVED, "%s references %r, which the console does not serve" % (owner, url)):
        check(allows_self(kind), "%s loads %r, but %s does not admit 'self'" % (owner, url, kind))


# ---- the page ---------------------------------------------------------------------------------

class PageScan(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []          # (url, directive)
        self.problems = []
        self.in_script = False
        self.script_body = ""
        self.tags = set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        for name, value in attrs:
            if name.startswith("on"):
                self.problems.append("event handler attribute %s on <%s>" % (name, tag))
            if name == "style":
                self.problems.append("style attribute on <%s>" % tag)
            if value and value.strip().lower().startswith(("javascript:", "data:")):
                self.problems.append("%s: URL in %s on <%s>" % (value.split(":")[0], name, tag))
            if name in ("srcset", "action", "formaction", "poster", "background", "data", "ping"):
                self.problems.append("attribute %s on <%s>" % (name, tag))
        if tag in ("style", "base", "form", "iframe", "frame", "object", "embed", "applet"):
            self.problems.append("<%s> element" % tag)
        if tag == "meta" and "http-equiv" in a:
            self.problems.append("<meta http-equiv=%s>" % a["http-equiv"])
        if tag == "script":
            self.in_script = True
            self.script_body = ""
            if "src" not in a:
                self.problems.append("<script> without src (inline script)")
            else:
                self.refs.append((a["src"], "script-src"))
        elif tag == "link":
            rel = (a.get("rel") or "").lower().split()
            href = a.get("href")
            if "stylesheet" in rel:
                self.refs.append((href, "style-src"))
            elif "icon" in rel:
                self.refs.append((href, "img-src"))
            elif "manifest" in rel:
                self.refs.append((href, "manifest-src"))
            else:
                self.problems.append("<link rel=%s>" % a.get("rel"))
        elif tag in ("img", "source", "video", "audio", "track", "input"):
            if "src" in a:
                self.refs.append((a["src"], "img-src" if tag in ("img", "input") else "media-src"))
        elif tag == "a" and "href" in a:
            self.refs.append((a["href"], None))

    def handle_endtag(self, tag):
        if tag == "script":
            self.in_script = False
            if self.script_body.strip():
                self.problems.append("<script> with a body (inline script)")

    def handle_data(self, data):
        if self.in_script:
            self.script_body += data


def check_page():
    text = read_text("index.html")
    scan = PageScan()
    scan.feed(text)
    scan.close()
    for p in scan.problems:
        check(False, "index.html: " + p)
    for url, kind in scan.refs:
        if kind is None:  # a plain link is navigation, not a load; it still has to exist
            check(url in SERVED or url.startswith("#"), "index.html links to unserved %r" % url)
        else:
            check_url("index.html", url, kind)
    loaded = {u for u, k in scan.refs if k}
    for needed in ("/console.css", "/console.js", "/selmir-client-runtime.js",
                   "/selmir-client-consent.css", "/favicon.svg"):
        check(needed in loaded, "index.html does not load " + needed)
    check(text.lstrip().lower().startswith("<!doctype html>"), "index.html lacks <!DOCTYPE html>")
    check(re.search(r'<meta charset="utf-8">', text, re.I) is not None, "index.html lacks <meta charset>")


# ---- stylesheets and scripts ------------------------------------------------------------------

JS_FORBIDDEN = [
    (r"\beval\s*\(", "eval (no 'unsafe-eval')"),
    (r"\bnew\s+Function\b", "new Function (no 'unsafe-eval')"),
    (r"\bset(?:Timeout|Interval)\s*\(\s*['\"`]", "string timer (no 'unsafe-eval')"),
    (r"\bfetch\s*\(", "fetch (connect-src 'none')"),
    (r"\bXMLHttpRequest\b", "XMLHttpRequest (connect-src 'none')"),
    (r"\bWebSocket\b", "WebSocket (connect-src 'none')"),
    (r"\bEventSource\b", "EventSource (connect-src 'none')"),
    (r"\bsendBeacon\b", "sendBeacon (connect-src 'none')"),
    (r"\bimportScripts\b|\bnew\s+(?:Shared)?Worker\b", "workers (worker-src falls back to 'none')"),
    (r"\bimport\s*\(", "dynamic import"),
    (r"\bdocument\.write(?:ln)?\s*\(", "document.write"),
    (r"\.(?:inner|outer)HTML\b|insertAdjacentHTML", "HTML injection (could bring inline handlers)"),
    (r"setAttribute\s*\(\s*['\"](?:style|on\w+)['\"]", "style/on* attribute set from script"),
    (r"\b(?:localStorage|sessionStorage|indexedDB)\b|document\.cookie", "browser storage"),
]


def check_script(rel):
    text = read_text(rel)
    for pattern, what in JS_FORBIDDEN:
        check(re.search(pattern, text) is None, "%s uses %s" % (rel, what))


def check_stylesheet(rel):
    text = read_text(rel)
    check("@font-face" not in text, rel + " declares a font (font-src 'none')")
    check(re.search(r"expression\s*\(|behavior\s*:|-moz-binding", text, re.I) is None,
          rel + " uses scripted CSS")
    for m in re.finditer(r"@import\s+(?:url\()?\s*['\"]?([^'\")\s;]+)", text):
        check_url(rel, m.group(1), "style-src")
    for m in re.finditer(r"url\(\s*['\"]?([^'\")]+)['\"]?\s*\)", text):
        check_url(rel, m.group(1), "img-src")


def check_icon():
    text = read_text("favicon.svg")
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        check(False, "favicon.svg is not well-formed XML: %s" % e)
        return
    check(root.tag == "{http://www.w3.org/2000/svg}svg", "favicon.svg root is not <svg>")
    for el in root.iter():
        local = el.tag.split("}")[-1]
        check(local not in ("script", "style", "foreignObject", "image", "use", "a", "feImage"),
              "favicon.svg contains <%s>" % local)
        for name, value in el.attrib.items():
            lname = name.split("}")[-1]
            check(lname != "style", "favicon.svg: style attribute on <%s>" % local)
            check(not lname.startswith("on"), "favicon.svg: %s attribute on <%s>" % (lname, local))
            check(lname != "href", "favicon.svg: href on <%s>" % local)
            check("url(" not in value or value.startswith("url(#"),
                  "favicon.svg: external url() in %s" % lname)


def check_manifest():
    text = read_text("manifest.json")
    try:
        m = json.loads(text)
    except ValueError as e:
        check(False, "manifest.json does not parse: %s" % e)
        return
    check(isinstance(m, dict), "manifest.json is not an object")
    for key in ("name", "short_name", "start_url", "scope", "display"):
        check(isinstance(m.get(key), str) and m.get(key), "manifest.json lacks %s" % key)
    check(m.get("start_url") in SERVED, "manifest start_url is not served")
    check(m.get("scope") == "/", "manifest scope is not /")
    icons = m.get("icons")
    check(isinstance(icons, list) and icons, "manifest.json has no icons")
    for icon in icons or []:
        src = icon.get("src")
        check_url("manifest.json", src, "img-src")
        if src in ROUTES:
            check(icon.get("type") == ROUTES[src][1], "manifest icon %s has type %r, served as %r"
                  % (src, icon.get("type"), ROUTES[src][1]))


def check_no_foreign_origins():
    for rel, _ in set(ROUTES.values()):
        text = read_text(rel)
        for m in re.finditer(r"\bhttps?://[^\s\"'<>)]*", text):
            url = m.group(0)
            if rel.endswith(".svg") and url in SVG_NAMESPACES:
                continue
            check(False, "%s names a foreign origin %s" % (rel, url))


# ---- the observation schema -------------------------------------------------------------------

PIECES = [
    '{"schema":"oruvane.node.local-observation.v1","hostLabel":"',
    '","runId":"',
    '","sequence":',
    ',"linuxUptimeSeconds":',
    ',"memoryTotalKiB":',
    ',"memoryAvailableKiB":',
    ',"source":"native-procfs","scope":"linux-vm","enrollment":"unregistered","signed":false,'
    '"cellRuntime":false,"peerCount":null,"cellCount":null,"economicState":"unconnected"}\n',
]


def document(label, run, seq, uptime, total, avail):
    """The observation line exactly as hostwatch concatenates it (field texts inserted raw)."""
    parts = [label, run, seq, uptime, total, avail]
    return "".join(p + v for p, v in zip(PIECES, parts)) + PIECES[-1]


def check_schema():
    check([len(p.encode()) for p in PIECES] == [59, 11, 13, 22, 18, 22, 173],
          "observation pieces do not have their fixed lengths")
    try:
        import jsonschema
    except ImportError:
        check(False, "python3-jsonschema is not installed (apt-get install python3-jsonschema)")
        return
    with open(os.path.join(ROOT, "schema", "observation.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        check(False, "observation schema is invalid: %s" % e.message)
        return
    check(schema.get("title") == "oruvane.node.local-observation.v1", "schema title differs")
    validator = jsonschema.Draft202012Validator(schema)

    good = [
        ("typical machine", ("local-mac-linux-vm", "run-1", "1", "123", "8192", "2048")),
        ("all fields null", ("n", "r", "1", "null", "null", "null")),
        ("last sequence", ("node-7", "0f3a", "2000", "0", "0", "0")),
        ("large values", ("a" * 64, "b" * 64, "999", "86400000", "1073741824", "536870912")),
    ]
    for name, fields in good:
        line = document(*fields)
        check(line.count("\n") == 1 and line.endswith("}\n"), "document %s is not one line" % name)
        doc = json.loads(line)
        errors = [e.message for e in validator.iter_errors(doc)]
        check(not errors, "schema rejects valid document (%s): %s" % (name, errors))

    base = json.loads(document("local-mac-linux-vm", "run-1", "1", "123", "8192", "2048"))

    def changed(**kw):
        d = dict(base)
        for k, v in kw.items():
            if v is KeyError:
                del d[k]
            else:
                d[k] = v
        return d

    bad = [
        ("missing runId", changed(runId=KeyError)),
        ("missing memoryAvailableKiB", changed(memoryAvailableKiB=KeyError)),
        ("extra key", changed(extra=1)),
        ("other schema", changed(schema="oruvane.node.local-observation.v2")),
        ("label upper case", changed(hostLabel="Node")),
        ("label with dot", changed(hostLabel="node.local")),
        ("label empty", changed(hostLabel="")),
        ("label 65 bytes", changed(hostLabel="a" * 65)),
        ("run id with quote", changed(runId='bad"label')),
        ("sequence 0", changed(sequence=0)),
        ("sequence 2001", changed(sequence=2001)),
        ("sequence null", changed(sequence=None)),
        ("sequence as string", changed(sequence="1")),
        ("uptime as string", changed(linuxUptimeSeconds="123")),
        ("uptime fractional", changed(linuxUptimeSeconds=123.45)),
        ("memory negative", changed(memoryTotalKiB=-1)),
        ("memory boolean", changed(memoryAvailableKiB=True)),
        ("signed true", changed(signed=True)),
        ("cellRuntime 0", changed(cellRuntime=0)),
        ("peerCount 0", changed(peerCount=0)),
        ("cellCount missing", changed(cellCount=KeyError)),
        ("source other", changed(source="broker")),
        ("scope other", changed(scope="linux-host")),
        ("enrollment other", changed(enrollment="registered")),
        ("economicState other", changed(economicState="connected")),
        ("not an object", ["oruvane.node.local-observation.v1"]),
    ]
    for name, doc in bad:
        check(not validator.is_valid(doc), "schema accepts broken document (%s)" % name)


# ---- deploy units -----------------------------------------------------------------------------

def unit_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"Environment=(\w+)=(.*)$", line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    return env


def check_units():
    wants = {
        "node-console.service": ("35,37,38,43,44,46,47,48,49", "0.0.0.0:18714"),
        "hostwatch.service": ("35,37,38,43,44,47", "127.0.0.1:18716"),
    }
    for unit, (allow, listen) in wants.items():
        path = os.path.join(ROOT, "deploy", unit)
        if not check(os.path.isfile(path), "deploy/%s is missing" % unit):
            continue
        env = unit_env(path)
        check(env.get("ZEVO_ALLOW") == allow, "%s: ZEVO_ALLOW is %r, wants %r" % (unit, env.get("ZEVO_ALLOW"), allow))
        check(env.get("ZEVO_CAP_RESOURCES_43") == listen, "%s: listen grant is not %s" % (unit, listen))
        check("ZEVO_CAP_RESOURCES_45" not in env, "%s grants dial endpoints" % unit)
        check("ZEVO_CAP_RESOURCES_20" not in env, "%s grants programs" % unit)
        roots = env.get("ZEVO_CAP_RESOURCES_35", "").split(":")
        check(all(r.startswith("/") for r in roots), "%s: filesystem roots must be absolute" % unit)
        if unit == "node-console.service":
            check("/runtime/src" in roots, "node-console.service does not grant /runtime/src")
        else:
            # The two /proc files it reads, each alone; never all of /proc.
            check({"/proc/meminfo", "/proc/uptime"} <= set(roots) and "/proc" not in roots,
                  "hostwatch.service must grant /proc/meminfo and /proc/uptime, not /proc")


def main():
    for rel in sorted(set(r for r, _ in ROUTES.values())):
        check(os.path.isfile(os.path.join(ASSETS, rel)), "assets/%s is missing" % rel)
    if failures:
        return 1
    check_page()
    for rel, ctype in set(ROUTES.values()):
        if ctype.startswith("text/javascript"):
            check_script(rel)
        elif ctype.startswith("text/css"):
            check_stylesheet(rel)
    check_icon()
    check_manifest()
    check_no_foreign_origins()
    check_schema()
    check_units()
    if failures:
        print("%d problem(s) found" % len(failures))
        return 1
    print("asset, schema and unit checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
