"""Opens a page in headless Chromium and reads back what the browser made of it: the DOM after
the page has loaded, and a probe's record of every image (whether it decoded, its size), every
resource fetched and every load the page's content policy refused, how wide the page is
against the window, and what is cut at its right edge. Optionally a screenshot.

Chromium is CHROMIUM from the environment, else 'chromium' on PATH (Debian's package)."""

import json
import os
import shutil
import subprocess
import tempfile
from html.parser import HTMLParser

TIMEOUT = 120

# Runs before the page's own content and its content policy: whatever the page then tries to
# load, the policy's refusals and the fetches that happened end up in the DOM as JSON.
PROBE = """<script>
window.__refused = [];
document.addEventListener('securitypolicyviolation', e => window.__refused.push(e.blockedURI));
window.addEventListener('load', () => {
  const root = document.documentElement;
  const record = {
    images: [...document.images].map(i => ({complete: i.complete, width: i.naturalWidth,
      height: i.naturalHeight, shown: i.getBoundingClientRect().width})),
    fetched: performance.getEntriesByType('resource').map(r => r.name),
    refused: window.__refused,
    page_width: root.scrollWidth, window_width: window.innerWidth,
    // what reaches past the window's right edge outside a box that scrolls it into view,
    // and any caption that does, scrolling box or not: text a reader cannot get to
    cut: [...document.querySelectorAll('body *')].filter(e => {
      const right = e.getBoundingClientRect().right;
      const caption = ['CAPTION', 'FIGCAPTION'].includes(e.tagName);
      const spills = e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0 &&
        getComputedStyle(e).overflowX === 'visible';
      return (right > window.innerWidth + 1 && caption) ||
        (!e.closest('.scroll, figure') && (right > window.innerWidth + 1 || spills));
    }).map(e => e.tagName + ': ' + e.textContent.slice(0, 60)),
  };
  const out = document.createElement('pre');
  out.id = "probe";
  out.hidden = true;
  out.textContent = JSON.stringify(record);
  document.body.appendChild(out);
  if (window.parent !== window) {  // framed: the record and this page's DOM go to the frame
    record.dom = root.outerHTML;
    window.parent.postMessage(JSON.stringify(record), '*');
  }
});
</script>"""

# Headless Chromium lays a page out at least this wide, whatever the window: a narrower
# screen is a frame of its width in a page around it, which takes the probe's record.
MIN_WIDTH = 500
FRAME = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0">
<iframe src="page.html" style="border:0;width:{width}px;height:{height}px"></iframe>
<script>
window.addEventListener('message', e => {{
  const out = document.createElement('pre');
  out.id = "probe";
  out.hidden = true;
  out.textContent = e.data;
  document.body.appendChild(out);
}});
</script></body></html>"""


def find():
    """The Chromium executable, or None."""
    given = os.environ.get("CHROMIUM")
    if given:
        return given if os.access(given, os.X_OK) else None
    return shutil.which("chromium")


def open_page(exe, page, width=1280, height=900, screenshot=None):
    """(DOM as text, probe record) of the page at the window size."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        probed = os.path.join(tmp, "page.html")
        with open(probed, "w", encoding="utf-8") as f:
            f.write(text.replace("<head>", "<head>" + PROBE, 1))
        opened = probed
        if width < MIN_WIDTH:
            opened = os.path.join(tmp, "frame.html")
            with open(opened, "w", encoding="utf-8") as f:
                f.write(FRAME.format(width=width, height=height))
        cmd = [
            exe,
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--hide-scrollbars",
            f"--user-data-dir={os.path.join(tmp, 'profile')}",
            f"--window-size={max(width, MIN_WIDTH)},{height}",
            "--virtual-time-budget=10000",  # until the frame's record has arrived
            "--dump-dom",
        ]
        if os.geteuid() == 0:  # Chromium's sandbox refuses to start as root
            cmd.append("--no-sandbox")
        if screenshot:
            cmd.append(f"--screenshot={screenshot}")
        proc = subprocess.run(
            cmd + ["file://" + opened], capture_output=True, text=True, timeout=TIMEOUT, cwd=tmp
        )
    if proc.returncode != 0:
        raise RuntimeError(f"chromium exited {proc.returncode}: {proc.stderr[-2000:]}")
    dom = proc.stdout
    probe = Tree.parse(dom).find(id="probe")
    if probe is None:
        raise RuntimeError("the probe did not run: no record in the DOM")
    record = json.loads(probe.text())
    return record.pop("dom", dom), record


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children = []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def walk(self):
        for c in self.children:
            if isinstance(c, Node):
                yield c
                yield from c.walk()

    def find_all(self, tag=None, **attrs):
        for node in self.walk():
            if (tag is None or node.tag == tag) and all(
                node.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items()
            ):
                yield node

    def find(self, tag=None, **attrs):
        return next(self.find_all(tag, **attrs), None)

    def classes(self):
        return set((self.attrs.get("class") or "").split())


VOID = {"meta", "img", "br", "hr", "link", "input", "col", "source", "area", "base", "wbr"}


class Tree(HTMLParser):
    """The elements of a document as a tree of Nodes."""

    def __init__(self):
        super().__init__()
        self.root = Node("#root", {}, None)
        self.at = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID:
            self.at = node

    def handle_endtag(self, tag):
        node = self.at
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.at = node.parent

    def handle_data(self, data):
        self.at.children.append(data)

    @classmethod
    def parse(cls, text):
        tree = cls()
        tree.feed(text)
        tree.close()
        return tree.root
