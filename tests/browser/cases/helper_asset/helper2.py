HELLO = "hello from the helper's import"
