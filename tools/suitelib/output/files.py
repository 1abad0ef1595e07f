"""The one place that writes the exports: each file is written to a temporary file in the
same folder and renamed over the old one, so a failure while writing (a full disk, a killed
process) leaves the previous file whole."""

import os
import tempfile
from pathlib import Path

from ..core.errors import WriteFailure


def write_atomic(path, content):
    """Writes text (or bytes) to path whole, or raises WriteFailure naming the file. A path
    that is not a regular file (a device, a pipe) is written in place: it cannot be renamed
    over."""
    path = Path(path)
    data = content.encode("utf-8") if isinstance(content, str) else content
    if path.exists() and not path.is_file():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except OSError as e:
            raise WriteFailure(f"cannot write {path}: {e.strerror or e}") from None
        return path
    tmp = None
    try:
        fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
        tmp = None
    except OSError as e:
        raise WriteFailure(f"cannot write {path}: {e.strerror or e}") from None
    finally:
        if tmp is not None:
            try:
                os.remove(tmp)
            except OSError:
                pass
    return path
