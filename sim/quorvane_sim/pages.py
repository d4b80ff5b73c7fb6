"""What the report, sweep and status pages share: the start of their CSS (the font, the page's
background and width) and the escaping of texts put into HTML."""

BASE_CSS = """
body{font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei","Noto Sans CJK SC",Roboto,Arial,sans-serif;
 margin:0;background:#f5f6f8;color:#222;font-size:14px}
main{max-width:1280px;margin:0 auto;padding:20px 28px 40px}
"""


def esc(value):
    """A value as HTML text: its str() with &, <, > and double quotes escaped ('' for None)."""
    text = "" if value is None else str(value)
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
