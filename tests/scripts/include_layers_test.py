#!/usr/bin/env python3
"""scripts/lib/include-layers: the checkout itself passes, and on small sample trees
an include that points up the layers (or, in the client, to a folder of its own tier)
is named and fails the check while one that points down or stays in its own folder
passes."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import ROOT  # noqa: E402

TOOL = os.path.join(ROOT, "scripts", "lib", "include-layers")

# (file, its text, fails?)
CASES = [
    ("common/net/Pump.cpp", '#include "common/core/Buffer.h"\n#include "common/net/Socket.h"\n', False),
    ("common/net/Pump.cpp", '#include "Prefetch/PrefetchManager.h"\n', True),
    ("common/core/Buffer.h", '#include "common/net/Socket.h"\n', True),
    ("common/http/Parser.h", '  #  include "content/codec/Deflate.h"\n', True),
    ("Shared/Sys.h", '#include "framework/Executive.h"\n', True),
    ("framework/Executive.cpp", '#include "client/browser/Proxy.h"\n', True),
    ("ui/Dialog.cpp", '#include "framework/DpiScaling.h"\n#include "resources/appres_ids.h"\n', False),
    ("content/accel/Proxy.cpp", '#include "common/engine/ChannelCodecs.h"\n', False),
    ("content/accel/Proxy.cpp", '#include "common/engine/DWLCore.h"\n', True),
    ("content/accel/Proxy.cpp", '#include "Prefetch/PrefetchManager.h"\n', True),
    ("Prefetch/Hooks.h", '#include "common/engine/PrefetchHooks.h"\n', False),
    ("common/engine/PrefetchHooks.h", '#include "Prefetch/PrefetchManager.h"\n', True),
    ("common/engine/DWLCore.cpp", '#include "Prefetch/PrefetchManager.h"\n#include "content/mail/Mail.h"\n', False),
    ("client/browser/Switch.cpp", '#include "common/engine/DWLCore.h"\n#include "framework/Logger.h"\n', False),
    ("client/k4/Thread.cpp", '#include "ui/TrayIcon.h"\n', False),
    ("ui/TrayIcon.cpp", '#include "client/k4/Thread.h"\n', True),
    ("app/Main.cpp", '#include "client/k4/Thread.h"\n#include "ui/TrayIcon.h"\n', False),
    ("client/k4/Thread.cpp", '#include "app/ComponentTable.h"\n', True),
    # The client's folders by their tiers.
    ("client/params/Record.h", '#include "client/utils/K4Lists.h"\n#include "client/errors/K4Error.h"\n', False),
    ("client/params/Record.h", '#include "client/accelerator/Manager.h"\n', True),
    ("client/utils/K4Utils.cpp", '#include "client/component/K4Component.h"\n', True),
    ("client/accelerator/Manager.cpp", '#include "client/component/K4Component.h"\n#include "client/browser/Switch.h"\n',
     False),
    ("client/accelerator/Manager.cpp", '#include "client/solvane/DialerMode.h"\n', True),
    ("client/accelerator/Manager.cpp", '#include "client/k4/ThreadHandover.h"\n', True),
    ("client/solvane/DialerMode.cpp", '#include "client/accelerator/ManagerCore.h"\n#include "client/prefetch/Nvmap.h"\n',
     False),
    ("client/solvane/DialerMode.cpp", '#include "client/stats/LastStats.h"\n', True),
    ("client/browser/Switch.cpp", '#include "client/email/Installer.h"\n', True),
    ("client/k4/Session.cpp", '#include "client/solvane/DialerMode.h"\n#include "client/stats/Thread.h"\n', False),
    ("client/newfolder/Thing.cpp", '#include "Shared/Registry.h"\n', True),
    ("client/accelerator/Manager.cpp", '#include "client/newfolder/Thing.h"\n', True),
    ("client/component/ComponentLifecycle.h", '#include "client/k4/ThreadHandover.h"\n', True),
    ("client/accelerator/ManagerChannels.h", '#include "client/component/ThreadRequests.h"\n', False),
    ("tests/common/x_test.cpp", '#include "client/browser/Switch.h"\n', False),
    ("common/net/notes.txt", '#include "client/browser/Switch.h"\n', False),
]


def run(root):
    return subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True, timeout=60)


def main():
    failures = []
    whole = run(ROOT)
    if whole.returncode != 0:
        failures.append("the checkout:\n" + whole.stdout + whole.stderr)
    for path, text, fails in CASES:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, os.path.dirname(path)))
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
            result = run(root)
            if (result.returncode != 0) != fails or (fails and not result.stdout.startswith(path + ":")):
                failures.append(f"{path} {text.strip()!r}: exit {result.returncode}, output {result.stdout!r}{result.stderr}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
