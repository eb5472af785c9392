# The plugin tests run pytest on test files of their own, each in a process
# of its own (the library holds one session per process).
pytest_plugins = ["pytester"]
# A user's test file, which check_example.py runs with the plugin and checks.
collect_ignore = ["example"]
