"""The package installs with pip from a copy of the checkout with no package index, exactly as
docs/python.md says: a virtual environment that sees Debian's setuptools and wheel, then
pip install --no-build-isolation."""

import os
import shutil
import subprocess
import sys

from conftest import PYTHON_DIR


def test_pip_installs_the_package_offline_into_a_virtual_environment(tmp_path):
    source = tmp_path / "python"
    # A copy, so that the build's files never land in the checkout.
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns(
        "tests", "build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_NO_INDEX"] = "1"  # no package index may be needed
    result = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", str(source)],
                            capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    check = subprocess.run(
        [str(python), "-c", "import tandrel, sys; print(tandrel.__file__); "
         "print(tandrel.protocol.frame(tandrel.protocol.encode_clear()).hex())"],
        capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert check.returncode == 0, check.stderr
    where, frame = check.stdout.split()
    assert where.startswith(str(venv)), where
    assert frame == "000000010c"
