# The plugin tests run pytest on test files of their own, each in a process
# of its own (the library holds one session per process).
pytest_plugins = ["pytester"]
