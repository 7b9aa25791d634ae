"""Stand-in for the provider's accelerator server (Linux side, test use only).

The tunnel codec here is written from the protocol's description on its own,
not from the client's C++ packet code, so that each checks the other.

Modules:
  wire        packet header, types, builders and payload decoders for all 22 types
  obfuscation the repeating-key XOR of control payloads and name/value lines
  splitter    incremental packet reader that follows a byte stream in any pieces
  settings    the agreed constants, read from the build's settings file
  server      the asyncio tunnel server: one session per tunnel connection
  vectors     random packet streams and fixtures for the client's tests
"""
