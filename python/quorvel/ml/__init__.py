"""Machine-learning tools of quorvel."""
