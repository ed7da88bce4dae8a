# The package's own tests: the real program (ORVO_DASKEL_PROGRAM, set by the
# test command), real controllers on its ports, pytest run inside pytest
# for the plugin.
pytest_plugins = ["pytester"]
