HELLO = "hello from helper"
